#!/usr/bin/env bash
# Builds the standalone program and a pass-through standalone program with no editor from the same
# framework modules, runs both side by side on their own Xvfb displays and JACK servers (dummy driver,
# 48 kHz, 512 frames) and prints each one's CPU with silence in and with music that Klam compresses,
# and Klam's cost as a multiple of the pass-through's, all measured in this one run.
#   bench/idle-cpu.sh [BUILD_DIR] [--seconds N] [--perf FOLDER]
# KLAM_JOBS sets the compile jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
shift || true
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --target Klam_Standalone KlamPassThrough_Standalone --parallel "${KLAM_JOBS:-$(nproc)}" \
    >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log"; exit 1; }

python3 "$root/bench/idle_cpu.py" "$dir/Klam_artefacts/Release/Standalone/Klam" \
    "$dir/bench/passthrough/KlamPassThrough_artefacts/Release/Standalone/KlamPassThrough" "$@"
