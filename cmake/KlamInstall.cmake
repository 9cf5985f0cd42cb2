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

# The release history, whose newest entry names this version, its date and the package's maintainer.
file(STRINGS resources/debian/changelog klamChangelog)
list(GET klamChangelog 0 klamChangelogTop)
if(NOT klamChangelogTop MATCHES "^klam \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "resources/debian/changelog: its newest entry is not ${PROJECT_VERSION}: ${klamChangelogTop}")
endif()
list(FILTER klamChangelog INCLUDE REGEX "^ -- ")
list(GET klamChangelog 0 klamChangelogTrailer)
if(NOT klamChangelogTrailer MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9]+) ")
    message(FATAL_ERROR "resources/debian/changelog: no maintainer and date in: ${klamChangelogTrailer}")
endif()
set(klamMaintainer "${CMAKE_MATCH_1}")
set(klamMonths Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND klamMonths "${CMAKE_MATCH_3}" klamMonth)
math(EXPR klamMonth "${klamMonth} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${klamMonth}" klamMonthDigits)
if(klamMonthDigits EQUAL 1)
    set(klamMonth "0${klamMonth}")
endif()
set(KLAM_RELEASE_DATE "${CMAKE_MATCH_4}-${klamMonth}-${CMAKE_MATCH_2}")

# Manual pages from the programs' own texts: klam-render's --help, and the standalone program's text
# (it takes no options, so it prints none).
set(klamGenerated ${CMAKE_CURRENT_BINARY_DIR}/package-files)
add_custom_command(OUTPUT ${klamGenerated}/klam-render.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${klamGenerated}
    COMMAND ${CMAKE_COMMAND} -DNAME=klam-render "-DSUMMARY=render audio files through the Klam compressor"
            -DFOOTER=Klam\ ${PROJECT_VERSION} -DDATE=${KLAM_RELEASE_DATE} -DCOMMAND=$<TARGET_FILE:klam-render>
            -DOUTPUT=${klamGenerated}/klam-render.1.gz -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/KlamManPage.cmake
    DEPENDS klam-render ${CMAKE_CURRENT_SOURCE_DIR}/cmake/KlamManPage.cmake
    VERBATIM)
add_custom_command(OUTPUT ${klamGenerated}/Klam.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${klamGenerated}
    COMMAND ${CMAKE_COMMAND} -DNAME=Klam "-DSUMMARY=stereo bus compressor" -DFOOTER=Klam\ ${PROJECT_VERSION}
            -DDATE=${KLAM_RELEASE_DATE} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/resources/Klam.txt
            -DOUTPUT=${klamGenerated}/Klam.1.gz -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/KlamManPage.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/Klam.txt ${CMAKE_CURRENT_SOURCE_DIR}/cmake/KlamManPage.cmake
    VERBATIM)
# Compressed as Debian ships it: maximum compression, no name or time stamp, the same bytes every build.
add_custom_command(OUTPUT ${klamGenerated}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${klamGenerated}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/resources/debian/changelog > ${klamGenerated}/changelog.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/debian/changelog)
configure_file(resources/works.ferrule.klam.metainfo.xml.in ${klamGenerated}/works.ferrule.klam.metainfo.xml @ONLY
               NEWLINE_STYLE UNIX)
add_custom_target(Klam_PackageFiles ALL
    DEPENDS ${klamGenerated}/klam-render.1.gz ${klamGenerated}/Klam.1.gz ${klamGenerated}/changelog.gz)

install(FILES ${klamGenerated}/klam-render.1.gz ${klamGenerated}/Klam.1.gz DESTINATION share/man/man1)
install(FILES resources/debian/copyright ${klamGenerated}/changelog.gz DESTINATION share/doc/klam)
install(FILES ${klamGenerated}/works.ferrule.klam.metainfo.xml DESTINATION share/metainfo)

# Debian package: klam_1.0.3_amd64.deb, everything system-wide below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klam)
set(CPACK_PACKAGE_VENDOR "Ferrule Works")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stereo bus compressor (VST3 and LV2 plug-in, standalone program)")
# Lines that fit a terminal, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "Klam is a feed-forward, stereo-linked peak compressor with a soft knee for
mix buses, drums and mastering. This package holds the VST3 plug-in, the LV2
plug-in, the standalone program and klam-render, which runs the compressor
over audio files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${klamMaintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every binary stripped, its debug information kept by build ID in klam-dbgsym_1.0.3_amd64.ddeb (for
# crash reports); CPack strips them itself, the plug-in bundles too.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/KlamDebugPackage.cmake)
# The audio device layer opens JACK at run time, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)
