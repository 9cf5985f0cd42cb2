#!/usr/bin/env bash
# Installs the Debian packages that cross-building Klam for Windows and testing it under Wine need, on top of
# scripts/setup.sh. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

# librsvg2-bin draws the program icon from its SVG picture; nsis makes the installer.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 wine
          librsvg2-bin nsis)

# shellcheck source=install-missing.sh
. "$root/scripts/install-missing.sh"
install_missing "The Windows build" "${packages[@]}"
