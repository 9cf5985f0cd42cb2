# The Windows x64 build (cross-compiled with cmake/KlamMingwToolchain.cmake by scripts/build-windows.sh).
#
# Debian's framework leaves zlib, libpng, libjpeg and libFLAC to the system: zlib comes from MinGW's own
# tree, the others from KLAM_WINDOWS_DEPS (scripts/windows-deps.sh). Everything links statically, so the
# plug-in and the programs need no MinGW runtime DLLs, which a Windows machine does not have.

set(KLAM_WINDOWS_DEPS "" CACHE PATH "Static Windows libraries built by scripts/windows-deps.sh")
if(NOT EXISTS "${KLAM_WINDOWS_DEPS}/lib/libpng.a")
    message(FATAL_ERROR "KLAM_WINDOWS_DEPS must name the folder scripts/windows-deps.sh built")
endif()

# Stripped: the symbol tables would triple the size of what users install.
add_link_options(-static -static-libgcc -static-libstdc++ -s)

# One call, after the shared-code target exists.
function(klam_windows_configure_shared_code target)
    target_include_directories(${target} SYSTEM PRIVATE ${KLAM_WINDOWS_DEPS}/include)
    target_link_libraries(${target} PRIVATE
        ${KLAM_WINDOWS_DEPS}/lib/libFLAC.a
        ${KLAM_WINDOWS_DEPS}/lib/libpng.a
        ${KLAM_WINDOWS_DEPS}/lib/libjpeg.a
        z)
    # The audio devices of a Windows machine; no ASIO, whose SDK is not free to ship.
    target_compile_definitions(${target}
        PUBLIC
            JUCE_WASAPI=1
            JUCE_DIRECTSOUND=1
            JUCE_ASIO=0
        PRIVATE
            FLAC__NO_DLL)
endfunction()

# The program icon, drawn from the same picture as the Linux desktop icon, in the sizes Windows asks for.
find_program(KLAM_RSVG_CONVERT rsvg-convert)
find_program(KLAM_IMAGEMAGICK_CONVERT convert)
set(KLAM_WINDOWS_ICON ${CMAKE_BINARY_DIR}/klam.ico)
set(_klam_icon_svg ${CMAKE_SOURCE_DIR}/resources/klam.svg)
set(_klam_icon_commands)
set(_klam_icon_pngs)
foreach(size 16 24 32 48 64 256)
    set(png ${CMAKE_BINARY_DIR}/klam-icon-${size}.png)
    list(APPEND _klam_icon_commands COMMAND ${KLAM_RSVG_CONVERT} -w ${size} -h ${size} ${_klam_icon_svg} -o ${png})
    list(APPEND _klam_icon_pngs ${png})
endforeach()
add_custom_command(OUTPUT ${KLAM_WINDOWS_ICON}
    ${_klam_icon_commands}
    COMMAND ${KLAM_IMAGEMAGICK_CONVERT} ${_klam_icon_pngs} ${KLAM_WINDOWS_ICON}
    DEPENDS ${_klam_icon_svg}
    VERBATIM)

# The version resource of a deliverable, in place of the framework's (which would carry the version string),
# and for a program its icon.
function(klam_windows_version_resource target filetype)
    set(KLAM_RC_FILETYPE ${filetype})
    if(filetype STREQUAL "VFT_APP")
        set(KLAM_RC_ICON "1 ICON \"${KLAM_WINDOWS_ICON}\"")
    else()
        set(KLAM_RC_ICON "")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/shells/windows/KlamVersion.rc.in ${rc} @ONLY)
    if(filetype STREQUAL "VFT_APP")
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${KLAM_WINDOWS_ICON})
    endif()
    get_target_property(sources ${target} SOURCES)
    if(sources)
        list(FILTER sources EXCLUDE REGEX "/resources\\.rc$")
        set_property(TARGET ${target} PROPERTY SOURCES ${sources})
    endif()
    target_sources(${target} PRIVATE ${rc})
endfunction()
