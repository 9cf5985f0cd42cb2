#!/usr/bin/env bash
# Builds the benchmarks in a Release tree and prints processBlock's cost per sample frame and its
# speed as a multiple of real time, all measured in this one run.
#   bench/run.sh [BUILD_DIR] [extra Google Benchmark arguments...]
# KLAM_BENCH_FILTER picks the cases (default: every processBlock case); KLAM_JOBS the compile jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
shift || true
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --target KlamBench --parallel "${KLAM_JOBS:-$(nproc)}" >"$dir/build.log" 2>&1 \
    || { tail -50 "$dir/build.log"; exit 1; }

"$dir/bench/KlamBench" --benchmark_filter="${KLAM_BENCH_FILTER:-processBlockCost}" --benchmark_format=csv "$@" \
    2>/dev/null | awk -F, '
    NR == 1 {
        for (i = 1; i <= NF; ++i) { gsub (/"/, "", $i); column[$i] = i }
        printf "%-8s %-6s %-5s %-4s %-7s %9s %11s %6s\n", "channels", "rate", "block", "hpf", "release", "ns/frame", "x realtime", "GR dB"
        next
    }
    /^"processBlockCost\// {
        name = $1; gsub (/"/, "", name)
        split (name, part, "/")
        for (i = 2; i <= 6; ++i) { split (part[i], kv, ":"); arg[i] = kv[2] }
        printf "%-8s %-6s %-5s %-4s %-7s %9.2f %11.0f %6.1f\n", arg[2], arg[3], arg[4], arg[5] ? "on" : "off", \
            arg[6] ? "auto" : "fixed", $column["perFrame"] * 1e9, $column["xRealtime"], $column["grDb"]
    }'
