#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables from the same CMake project with Debian's MinGW-w64:
#   scripts/build-windows.sh [BUILD_DIR] [extra cmake arguments...]
# BUILD_DIR (default build-windows) gets Klam_artefacts/Release/VST3/Klam.vst3 (Contents/x86_64-win/Klam.vst3),
# Klam_artefacts/Release/Standalone/Klam.exe and render/klam-render.exe; with KLAM_WINDOWS_TESTS=1 also the
# host test tests/host/KlamHostTests.exe (run under Wine by scripts/test-windows.sh) and the process-call
# benchmark tests/host/KlamVst3ProcessBench.exe (bench/windows.sh).
# The static libraries Debian's framework expects from the system are built once per machine, in
# KLAM_WINDOWS_DEPS (default /var/cache/klam/windows-deps, or BUILD_DIR/deps when that is not writable).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-windows}
shift || true
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

"$root/scripts/setup-windows.sh"

if [ -z "${KLAM_WINDOWS_DEPS:-}" ]; then
    if mkdir -p /var/cache/klam 2>/dev/null && [ -w /var/cache/klam ]; then
        KLAM_WINDOWS_DEPS=/var/cache/klam/windows-deps
    else
        KLAM_WINDOWS_DEPS=$dir/deps
    fi
fi
"$root/scripts/windows-deps.sh" "$KLAM_WINDOWS_DEPS"

juce_dir=$(dirname "$(ls -d /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | sort -V | tail -n 1)")
tests=OFF
targets=(Klam_VST3 Klam_Standalone klam-render)
if [ "${KLAM_WINDOWS_TESTS:-0}" = 1 ]; then
    tests=ON
    targets+=(KlamHostTests KlamVst3ProcessBench)
fi

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/KlamMingwToolchain.cmake" -DJUCE_DIR="$juce_dir" \
    -DKLAM_WINDOWS_DEPS="$KLAM_WINDOWS_DEPS" -DKLAM_BUILD_TESTS=$tests -DKLAM_BUILD_BENCH=OFF "$@" \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --parallel "${KLAM_JOBS:-$(nproc)}" --target "${targets[@]}"
