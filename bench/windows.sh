#!/usr/bin/env bash
# Times Klam.vst3's process call in the Linux build and, under Wine, in the Windows build, with the same host code,
# taking turns in this one run (Linux, Windows, Linux, Windows; the faster of each build's two runs counts), and
# prints both figures per stereo 48 kHz frame with the Windows/Linux ratio.
#   bench/windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [SECONDS_PER_CASE]
# The Windows tree comes from KLAM_WINDOWS_TESTS=1 scripts/build-windows.sh. KLAM_CODE_PATH=portable runs both
# builds on the portable code path; KLAM_LINUX_BUNDLE and KLAM_WINDOWS_BUNDLE time other Klam.vst3 bundles (another
# commit's) with these trees' host code. Wine runs in a prefix of its own in a temporary folder.
set -euo pipefail
linux=$(cd "${1:?LINUX_BUILD_DIR}" && pwd)
windows=$(cd "${2:?WINDOWS_BUILD_DIR}" && pwd)
seconds=${3:-0.5}

cmake --build "$linux" --parallel "${KLAM_JOBS:-$(nproc)}" --target KlamVst3ProcessBench >/dev/null
cmake --build "$windows" --parallel "${KLAM_JOBS:-$(nproc)}" --target KlamVst3ProcessBench >/dev/null

# Wine's message windows need a display; without one it would try :0, which may be another program's.
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/display.sh
. "$root/scripts/display.sh"
ensure_display

# shellcheck source=../scripts/private-wine.sh
. "$root/scripts/private-wine.sh"
start_private_wine klam-bench-wine

linux_bundle=${KLAM_LINUX_BUNDLE:-$linux/Klam_artefacts/Release/VST3/Klam.vst3}
windows_bundle=Z:${KLAM_WINDOWS_BUNDLE:-$windows/Klam_artefacts/Release/VST3/Klam.vst3}
for turn in 1 2; do
    KLAM_VST3_LIBRARY=$linux_bundle "$linux/tests/host/KlamVst3ProcessBench" "$seconds" >"$scratch/linux-$turn.txt"
    KLAM_VST3_LIBRARY=$windows_bundle wine "$windows/tests/host/KlamVst3ProcessBench.exe" "$seconds" \
        | tr -d '\r' >"$scratch/windows-$turn.txt"
done

python3 - "$scratch" <<'PY'
import sys
folder = sys.argv[1]
def best(build):
    figures = {}
    for turn in (1, 2):
        for line in open(f"{folder}/{build}-{turn}.txt"):
            block, hpf, release, ns = line.split()
            key = (block, hpf, release)
            figures[key] = min(figures.get(key, float("inf")), float(ns))
    return figures
linux, windows = best("linux"), best("windows")
print(f"{'block':>5} {'hpf':>4} {'release':>7} {'Linux ns/frame':>15} {'Windows ns/frame':>17} {'Windows/Linux':>14}")
for key in linux:
    print(f"{key[0]:>5} {key[1]:>4} {key[2]:>7} {linux[key]:15.2f} {windows[key]:17.2f} {windows[key] / linux[key]:14.2f}")
PY
