#!/usr/bin/env bash
# Builds the static Windows x64 libraries that Debian's framework leaves to the system and that Debian has no
# MinGW packages for: libpng, libjpeg-turbo and libFLAC, and for klam-render libsndfile with the Ogg, Vorbis and
# Opus libraries it decodes through, from Debian's own source packages.
#   scripts/windows-deps.sh PREFIX
# PREFIX gets include/ and lib/. It is built once: a PREFIX whose stamp names the same source versions and
# recipe is left as it is. Several builds may ask at once; one builds, the others wait for it.
# Debian's sources are fetched with a private apt directory holding deb-src lines made from this machine's own
# apt sources, so the system's apt setup is not changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:?usage: windows-deps.sh PREFIX}
toolchain="$root/cmake/KlamMingwToolchain.cmake"
jobs=${KLAM_JOBS:-$(nproc)}
# Bumped whenever the recipe below changes, so a stale PREFIX is rebuilt.
recipe=3
packages=(libpng1.6 libjpeg-turbo flac libogg libvorbis opus libsndfile)

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

# The versions of the machine's own libraries; the sources fetched are these versions.
versions=""
for binary in libpng16-16 libjpeg62-turbo libflac12 libogg0 libvorbis0a libopus0 libsndfile1; do
    versions+="$binary=$(dpkg-query -W -f='${Version}' "$binary" 2>/dev/null || echo none) "
done
stamp="recipe=$recipe $versions"
if [ -f "$prefix/stamp" ] && [ "$(cat "$prefix/stamp")" = "$stamp" ]; then
    exit 0
fi

work=$(mktemp -d "${prefix}.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$work/prefix"
mkdir -p "$out/include" "$out/lib" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts"

# deb-src twins of the machine's deb lines, in both apt formats.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$work/apt/parts/klam.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$sources" >"$work/apt/parts/$(basename "$sources")"
done
touch "$work/apt/parts/klam.list"
apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/parts/klam.list" -o "Dir::Etc::SourceParts=$work/apt/parts"
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
    -o "Dir::State::Status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root"
)
echo "windows-deps: fetching Debian sources of ${packages[*]}"
apt-get "${apt_options[@]}" update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
mkdir -p "$work/src"
# A mirror may list a newer version than it holds yet: take the newest version that downloads.
for package in "${packages[@]}"; do
    fetched=0
    for version in $(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
        if (cd "$work/src" && apt-get "${apt_options[@]}" source -qq "$package=$version" >>"$work/source.log" 2>&1); then
            fetched=1
            break
        fi
    done
    [ "$fetched" = 1 ] || { cat "$work/source.log"; echo "windows-deps: no source of $package could be fetched"; exit 1; }
done

source_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

cross_cmake() {
    local src=$1 build=$2
    shift 2
    # KLAM_WINDOWS_DEPS lets the toolchain find the libraries built before this one.
    KLAM_WINDOWS_DEPS="$out" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$build.log" 2>&1 \
        && cmake --build "$build" --parallel "$jobs" >>"$build.log" 2>&1 \
        && cmake --install "$build" >>"$build.log" 2>&1 \
        || { tail -n 60 "$build.log"; exit 1; }
}

# libpng: the library's own sources with its prebuilt configuration header; its build system would also
# build tools and tests we do not need.
png=$(source_dir libpng1.6)
cp "$png/scripts/pnglibconf.h.prebuilt" "$png/pnglibconf.h"
(
    cd "$png"
    objects=()
    for c in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite \
        pngwtran pngwutil; do
        x86_64-w64-mingw32-gcc-posix -O2 -I. -c "$c.c" -o "$work/$c.o"
        objects+=("$work/$c.o")
    done
    x86_64-w64-mingw32-ar rcs "$out/lib/libpng.a" "${objects[@]}"
    cp png.h pngconf.h pnglibconf.h "$out/include/"
)

# libjpeg-turbo without its SIMD code, which needs an assembler Debian's MinGW lacks.
jpeg=$(source_dir libjpeg-turbo)
cross_cmake "$jpeg" "$work/jpeg-build" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JPEG8=OFF -DCMAKE_INSTALL_LIBDIR="$out/lib" -DCMAKE_INSTALL_INCLUDEDIR="$out/include"
# The framework reads the library's internals, and declares `boolean` inside a namespace of its own, where the
# header's guard against a Windows header that defines it too would leave it undeclared.
cp "$jpeg/jpegint.h" "$out/include/"
python3 - "$out/include/jconfig.h" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
text = re.sub(r'#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)[^\n]*\n#endif[^\n]*', r'\1', text)
open(path, 'w').write(text)
PY
! grep -q "__RPCNDR_H__" "$out/include/jconfig.h" \
    || { echo "windows-deps: jconfig.h does not declare boolean as expected"; exit 1; }

# libFLAC, the C library only, without Ogg.
flac=$(source_dir flac)
cross_cmake "$flac" "$work/flac-build" -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
    -DINSTALL_PKGCONFIG_MODULES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF -DWITH_STACK_PROTECTOR=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include

# libsndfile for klam-render, with the codecs of its WAV, AIFF, FLAC and Ogg (Vorbis, Opus) files and no MPEG
# (Linux klam-render never hands it MPEG either). Each library alone, static, without programs or tests.
cross_cmake "$(source_dir libogg)" "$work/ogg-build" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF \
    -DINSTALL_PKG_CONFIG_MODULE=OFF -DINSTALL_CMAKE_PACKAGE_MODULE=OFF -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_INCLUDEDIR=include
cross_cmake "$(source_dir libvorbis)" "$work/vorbis-build" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DINSTALL_CMAKE_PACKAGE_MODULE=OFF -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include
# MinGW's stack protector and fortified functions need libssp, a DLL. Opus 1.3.1's release tarball lacks
# opus_buildtype.cmake, which only picks a default build type; CMAKE_BUILD_TYPE gives one.
opus=$(source_dir opus)
[ -f "$opus/opus_buildtype.cmake" ] || echo "# CMAKE_BUILD_TYPE is set by windows-deps.sh" >"$opus/opus_buildtype.cmake"
cross_cmake "$opus" "$work/opus-build" -DBUILD_SHARED_LIBS=OFF -DOPUS_BUILD_SHARED_LIBRARY=OFF \
    -DOPUS_BUILD_TESTING=OFF -DOPUS_BUILD_PROGRAMS=OFF -DOPUS_STACK_PROTECTOR=OFF -DOPUS_FORTIFY_SOURCE=OFF \
    -DOPUS_INSTALL_PKG_CONFIG_MODULE=OFF -DOPUS_INSTALL_CMAKE_CONFIG_MODULE=OFF -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_INCLUDEDIR=include
cross_cmake "$(source_dir libsndfile)" "$work/sndfile-build" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF \
    -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF \
    -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include
for library in sndfile FLAC vorbisenc vorbis opus ogg; do
    [ -f "$out/lib/lib$library.a" ] || { echo "windows-deps: lib$library.a was not built"; exit 1; }
done

echo "$stamp" >"$out/stamp"
rm -rf "$prefix"
mv "$out" "$prefix"
echo "windows-deps: built in $prefix"
