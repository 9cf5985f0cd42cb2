# Cross-compiles for Windows x64 with Debian's MinGW-w64 (posix threads, for std::thread and std::mutex).
# The framework's CMake package and its juceaide tool are the build machine's own, so packages are looked
# up on both sides; libraries and headers only in the MinGW tree and in KLAM_WINDOWS_DEPS (windows-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_klam_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_klam_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_klam_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_klam_triple}-windres)
set(CMAKE_AR ${_klam_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_klam_triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_klam_triple})
if(DEFINED ENV{KLAM_WINDOWS_DEPS})
    list(APPEND CMAKE_FIND_ROOT_PATH $ENV{KLAM_WINDOWS_DEPS})
    set(KLAM_WINDOWS_DEPS $ENV{KLAM_WINDOWS_DEPS} CACHE PATH "Static Windows libraries (scripts/windows-deps.sh)")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
