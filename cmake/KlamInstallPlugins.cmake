# Runs at install time, from the install rules of KlamInstall.cmake, with CMAKE_INSTALL_PREFIX as
# given to `cmake --install` (DESTDIR is applied by file(INSTALL) itself).
#
# A prefix named ".local" is a user's own: the plug-ins go to that user's ~/.vst3 and ~/.lv2 beside
# it, and the desktop entry names the program by its full path because ~/.local/bin is not always
# on a desktop session's PATH. Any other prefix gets the system layout below it.

get_filename_component(klamPrefixName "${CMAKE_INSTALL_PREFIX}" NAME)
if(klamPrefixName STREQUAL ".local")
    get_filename_component(klamHome "${CMAKE_INSTALL_PREFIX}" DIRECTORY)
    set(klamVst3Dir "${klamHome}/.vst3")
    set(klamLv2Dir "${klamHome}/.lv2")
    set(KLAM_EXEC "${CMAKE_INSTALL_PREFIX}/bin/Klam")
else()
    set(klamVst3Dir "${CMAKE_INSTALL_PREFIX}/lib/vst3")
    set(klamLv2Dir "${CMAKE_INSTALL_PREFIX}/lib/lv2")
    set(KLAM_EXEC "Klam")
endif()

file(INSTALL DESTINATION "${klamVst3Dir}" TYPE DIRECTORY FILES "${KLAM_VST3_BUNDLE}" USE_SOURCE_PERMISSIONS)
if(KLAM_LV2_BUNDLE)
    file(INSTALL DESTINATION "${klamLv2Dir}" TYPE DIRECTORY FILES "${KLAM_LV2_BUNDLE}" USE_SOURCE_PERMISSIONS)
endif()

# One work file per destination: installs into different places may run at the same time.
string(MD5 klamDestinationHash "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(klamDesktopFile "${KLAM_DESKTOP_WORK_DIR}/klam-${klamDestinationHash}.desktop")
configure_file("${KLAM_DESKTOP_TEMPLATE}" "${klamDesktopFile}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${klamDesktopFile}"
     RENAME klam.desktop)
