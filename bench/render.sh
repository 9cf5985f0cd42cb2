#!/usr/bin/env bash
# End-to-end speed of klam-render on ten minutes of stereo 48 kHz audio, as a multiple of real time,
# beside the processor's own share of the same run: reading and writing must cost less than compressing.
# Runs WAV to WAV and FLAC to FLAC.
#   bench/render.sh [BUILD_DIR] [OLD_KLAM_RENDER]
# With OLD_KLAM_RENDER (another build's klam-render binary) both run in turns on the same files, and the
# ratio of their end-to-end times is printed for each format: under 1 means this build is faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
old=${2:-}
cmake --build "$build" --target klam-render klam-signal >/dev/null 2>&1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"

"$build/render/klam-signal" "$work/in.wav" 600 48000
"$build/render/klam-render" "$work/in.wav" "$work/in.flac" --mix 0 --quiet

field() { sed -n "s/.*\"$1\": \([0-9.]*\).*/\1/p" "$2"; }

for format in wav flac; do
    echo "klam-render, 10 min stereo 48 kHz 16-bit $format to $format, preset MIX BUS KLAM, block 512"
    new_times=()
    old_times=()
    for run in 1 2 3; do
        "$build/render/klam-render" "$work/in.$format" "$work/out.$format" --preset "MIX BUS KLAM" --force --json \
            >"$work/report.json"
        whole=$(field real_time_factor "$work/report.json")
        processor=$(field processor_real_time_factor "$work/report.json")
        seconds=$(field seconds "$work/report.json" | tail -1)
        new_times+=("$seconds")
        # Time outside the processor (file I/O, trace, start-up) per unit of time inside it.
        io_ratio=$(awk -v w="$whole" -v p="$processor" 'BEGIN { printf "%.2f", (p / w) - 1 }')
        echo "  run $run: ${seconds} s, end to end ${whole}x real time, processor alone ${processor}x;" \
            "time outside the processor / time in it = ${io_ratio}"
        if [ -n "$old" ]; then
            "$old" "$work/in.$format" "$work/out-old.$format" --preset "MIX BUS KLAM" --force --json \
                >"$work/report-old.json"
            old_seconds=$(field seconds "$work/report-old.json" | tail -1)
            old_times+=("$old_seconds")
            echo "         old klam-render: ${old_seconds} s," \
                "end to end $(field real_time_factor "$work/report-old.json")x real time"
        fi
    done
    if [ -n "$old" ]; then
        median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
        awk -v n="$(median "${new_times[@]}")" -v o="$(median "${old_times[@]}")" \
            'BEGIN { printf "  median end-to-end time, this build / old: %.3f\n", n / o }'
    fi
done

if [ -x "$build/bench/KlamBench" ]; then
    echo "KlamBench, the processor alone on the same layout, for comparison:"
    "$build/bench/KlamBench" --benchmark_filter='processBlockCost/ch:2/rate:48000/block:512/' 2>/dev/null \
        | grep processBlockCost || true
fi
