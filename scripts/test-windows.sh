#!/usr/bin/env bash
# Cross-builds the Windows deliverables and the VST3 host test, and runs that test under Wine against the Windows
# Klam.vst3; then compares audio and saved states with the Linux build (both directions).
#   scripts/test-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
# LINUX_BUILD_DIR (default build) must hold a built Linux tree; WINDOWS_BUILD_DIR defaults to build-windows.
# Wine runs in a prefix of its own in a temporary folder; the real home folder is never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build}
windows=${2:-$root/build-windows}

KLAM_WINDOWS_TESTS=1 "$root/scripts/build-windows.sh" "$windows"
windows=$(cd "$windows" && pwd)

# Wine's programs want a display even when no window opens.
# shellcheck source=display.sh
. "$root/scripts/display.sh"
ensure_display

scratch=$(mktemp -d "${TMPDIR:-/tmp}/klam-wine.XXXXXX")
cleanup() {
    # The prefix's server outlives the programs it ran; end it before removing its folder.
    WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
    [ -z "${klam_xvfb_pid:-}" ] || kill "$klam_xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/exchange"

wine wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; exit 1; }

exchange_windows=$(winepath -w "$scratch/exchange")

# The Linux host test must be the one with the cross-build check in it.
cmake --build "$linux" --parallel "${KLAM_JOBS:-$(nproc)}" --target KlamHostTests
run_linux() {
    "$linux/tests/host/KlamHostTests" --gtest_filter='Vst3CrossBuild.*' >"$scratch/linux.log" 2>&1 \
        && grep -q "^\[       OK \] Vst3CrossBuild\.\|^\[  SKIPPED \] Vst3CrossBuild\." "$scratch/linux.log" \
        || { cat "$scratch/linux.log"; echo "the Linux cross-build check did not pass"; exit 1; }
    tail -n 1 "$scratch/linux.log"
}

export KLAM_EXCHANGE_DIR="$scratch/exchange"
echo "== Linux build writes its audio and state"
run_linux
echo "== Windows host test under Wine, reading the Linux build's audio and state"
KLAM_EXCHANGE_DIR="$exchange_windows" KLAM_EXCHANGE_REQUIRE_OTHER=1 \
    wine "$windows/tests/host/KlamHostTests.exe" --gtest_brief=1
echo "== Linux build reads the Windows build's audio and state"
KLAM_EXCHANGE_REQUIRE_OTHER=1 run_linux
echo "Windows tests passed"
