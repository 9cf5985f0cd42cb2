#!/usr/bin/env bash
# Installs the Debian packages that cross-building Klam for Windows and testing it under Wine need, on top of
# scripts/setup.sh. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

# librsvg2-bin draws the program icon from its SVG picture; nsis makes the installer.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 wine
          librsvg2-bin nsis)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "The Windows build needs these Debian packages. Run as root:"
    echo "  apt-get update && $cmd"
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# Other package installs may hold dpkg's lock for a while.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    $cmd && exit 0
    echo "apt-get failed (attempt $attempt); retrying in 15 s"
    sleep 15
done
exit 1
