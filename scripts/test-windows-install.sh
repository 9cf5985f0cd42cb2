#!/usr/bin/env bash
# The Windows installer stage of the test run: makes the installer from a Windows build tree and, under Wine in a
# throw-away prefix, installs it silently, runs the installed standalone program, runs the Windows VST3 host test
# on the installed bundle and uninstalls silently (tests/windows/install_under_wine.py).
#   scripts/test-windows-install.sh [BUILD_DIR]     (default build-windows, as scripts/build-windows.sh makes it)
# The standalone program's screenshot is left in BUILD_DIR/wine-standalone.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-windows}")
started=$(date +%s)

"$root/scripts/package-windows.sh" "$dir"
echo "test-windows-install.sh: installer made in $(($(date +%s) - started)) s"
version=$(sed -n 's/^project(Klam VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

host_test=()
if [ -f "$dir/tests/host/KlamHostTests.exe" ]; then
    host_test=("$dir/tests/host/KlamHostTests.exe" --gtest_brief=1)
fi
python3 "$root/tests/windows/install_under_wine.py" "$dir/Klam-$version-win64-setup.exe" "$dir/installer/stage" \
    "$dir/wine-standalone.png" "${host_test[@]}"
echo "test-windows-install.sh: $(($(date +%s) - started)) s"
