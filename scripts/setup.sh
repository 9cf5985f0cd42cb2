#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Klam need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev lld llvm
  juce-modules-source lv2-dev
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libcurl4-gnutls-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libsndfile1-dev
  libgtest-dev libbenchmark-dev shellcheck
  xvfb x11-utils xdotool imagemagick jackd2 jack-tools libjack-jackd2-0 python3
  fonts-inter
  lilv-utils liblilv-dev lv2file audacity dpkg-dev file
  ecasound lv2proc sordi lintian appstream
)

# jackd2 asks about real-time priority on install; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections 2>/dev/null || true
# shellcheck source=install-missing.sh
. "$(dirname "$0")/install-missing.sh"
install_missing Klam "${packages[@]}"
