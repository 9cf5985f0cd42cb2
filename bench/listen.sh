#!/usr/bin/env bash
# What LISTEN costs: resident memory per prepared instance (48 and 96 kHz, 1 and 32 instances, a fresh
# process per case), the solve's time at 44.1 to 192 kHz, and the longest stretch one LISTEN holds
# the message thread (startListen or one processor tick), all measured in this one run.
#   bench/listen.sh [BUILD_DIR]
# KLAM_JOBS sets the compile jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --target KlamBench KlamInstanceMemory --parallel "${KLAM_JOBS:-$(nproc)}" >"$dir/build.log" 2>&1 \
    || { tail -50 "$dir/build.log"; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home

echo "== resident memory per instance (VmRSS growth / instances; goal: prepared at 96 kHz <= 512 KB)"
for rate in 48000 96000; do
    for count in 1 32; do
        "$dir/bench/KlamInstanceMemory" "$rate" "$count"
    done
done

echo "== LISTEN solve (ms per solve; plain = one trial after another)"
"$dir/bench/KlamBench" --benchmark_filter='listenSolve' --benchmark_format=csv 2>/dev/null | awk -F, '
    NR == 1 { next }
    {
        name = $1; gsub (/"/, "", name); split (name, part, "/")
        split (part[2], r, ":"); split (part[3], a, ":")
        key = r[2] " " (a[2] ? "auto " : "fixed")
        if (part[1] == "listenSolvePlain") plain[key] = $3; else fast[key] = $3
        if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    }
    END {
        printf "%-6s %-7s %10s %10s\n", "rate", "release", "solve ms", "plain ms"
        for (i = 1; i <= n; ++i) { split (order[i], k, " "); printf "%-6s %-7s %10.1f %10.1f\n", k[1], k[2], fast[order[i]], plain[order[i]] }
    }'

echo "== one LISTEN on the message thread (ms; goal: blocked <= 5 ms)"
"$dir/bench/KlamBench" --benchmark_filter='listenOnTheMessageThread' --benchmark_format=csv 2>/dev/null | awk -F, '
    NR == 1 { for (i = 1; i <= NF; ++i) { gsub (/"/, "", $i); column[$i] = i }
              printf "%-6s %-7s %10s %14s %14s %12s\n", "rate", "release", "blocked", "startListen", "longest tick", "done->set"; next }
    {
        name = $1; gsub (/"/, "", name); split (name, part, "/")
        split (part[2], r, ":"); split (part[3], a, ":")
        printf "%-6s %-7s %10.2f %14.2f %14.2f %12.1f\n", r[2], a[2] ? "auto" : "fixed", $column["blockedMs"],
            $column["startListenMs"], $column["longestTickMs"], $column["doneToSetMs"]
    }'
