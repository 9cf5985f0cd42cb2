#!/usr/bin/env bash
# End-to-end speed of klam-render on ten minutes of stereo 48 kHz audio, as a multiple of real time,
# beside the processor's own share of the same run: reading and writing must cost less than compressing.
#   bench/render.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target klam-render klam-signal >/dev/null 2>&1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"

"$build/render/klam-signal" "$work/in.wav" 600 48000

field() { sed -n "s/.*\"$1\": \([0-9.]*\).*/\1/p" "$2"; }

echo "klam-render, 10 min stereo 48 kHz 16-bit WAV, preset MIX BUS KLAM, block 512"
for run in 1 2 3; do
    "$build/render/klam-render" "$work/in.wav" "$work/out.wav" --preset "MIX BUS KLAM" --force --json >"$work/report.json"
    whole=$(field real_time_factor "$work/report.json")
    processor=$(field processor_real_time_factor "$work/report.json")
    seconds=$(field seconds "$work/report.json" | tail -1)
    # Time outside the processor (file I/O, trace, start-up) per unit of time inside it.
    io_ratio=$(awk -v w="$whole" -v p="$processor" 'BEGIN { printf "%.2f", (p / w) - 1 }')
    echo "  run $run: ${seconds} s, end to end ${whole}x real time, processor alone ${processor}x;" \
         "time outside the processor / time in it = ${io_ratio}"
done

if [ -x "$build/bench/KlamBench" ]; then
    echo "KlamBench, the processor alone on the same layout, for comparison:"
    "$build/bench/KlamBench" --benchmark_filter='processBlockCost/ch:2/rate:48000/block:512/' 2>/dev/null \
        | grep processBlockCost || true
fi
