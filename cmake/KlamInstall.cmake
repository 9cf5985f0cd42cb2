# Install rules and the Debian package.
#
# Without a prefix of one's own, `cmake --install` installs for the current user: the prefix becomes
# ~/.local (program, desktop entry, icon) and the plug-ins go to ~/.vst3 and ~/.lv2. Any other
# prefix, such as `--prefix /usr` or the package's, installs system-wide below it:
# lib/vst3, lib/lv2, bin, share/applications, share/icons.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()

# The plug-in folders and the desktop entry's command depend on the prefix given at install time
# (`cmake --install --prefix` overrides the configured one), so they are worked out then.
get_target_property(klamVst3Bundle Klam_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
set(klamLv2Bundle "")
if(TARGET Klam_LV2)
    get_target_property(klamLv2Bundle Klam_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
endif()

install(CODE "
set(KLAM_VST3_BUNDLE \"${klamVst3Bundle}\")
set(KLAM_LV2_BUNDLE \"${klamLv2Bundle}\")
set(KLAM_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/resources/klam.desktop.in\")
set(KLAM_DESKTOP_WORK_DIR \"${CMAKE_CURRENT_BINARY_DIR}/desktop-entries\")
include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/KlamInstallPlugins.cmake\")
")

install(TARGETS Klam_Standalone RUNTIME DESTINATION bin)
install(FILES resources/klam.svg DESTINATION share/icons/hicolor/scalable/apps)

# Debian package: klam_1.0.3_amd64.deb, everything system-wide below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klam)
set(CPACK_PACKAGE_VENDOR "Ferrule Works")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stereo bus compressor (VST3 and LV2 plug-in, standalone program)")
set(CPACK_PACKAGE_DESCRIPTION
    "Klam is a feed-forward, stereo-linked peak compressor with a soft knee for mix buses, drums and mastering. This package holds the VST3 plug-in, the LV2 plug-in and the standalone program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ferrule Works")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The audio device layer opens JACK at run time, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)
