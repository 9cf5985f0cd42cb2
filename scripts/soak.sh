#!/usr/bin/env bash
# Soak: seeded random host calls, audio at 48 kHz and the editor opening and closing, through the host
# torture driver, for a long time.
#   scripts/soak.sh [SECONDS (default 3600)] [SEED (default 1)] [BUILD_DIR (default build)]
# KLAM_JOBS sets the compile jobs (default: all cores).
# Prints calls made, audio processed, resident memory over time and every fault; exits non-zero on a
# fault or when the resident memory of the second half grows past the first half's peak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
seed=${2:-1}
dir=${3:-$root/build}

"$root/scripts/setup.sh"
# The torture opens the editor in every other session when there is a display.
# shellcheck source=display.sh
. "$root/scripts/display.sh"
ensure_display

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --parallel "${KLAM_JOBS:-$(nproc)}" --target KlamHostTorture >/dev/null
home=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$home" "$log"; [ -z "${klam_xvfb_pid:-}" ] || kill "$klam_xvfb_pid" 2>/dev/null || true' EXIT

status=0
HOME=$home "$dir/tests/host/KlamHostTorture" --seconds "$seconds" --seed "$seed" --rate 48000 --progress 60 \
    | tee "$log" || status=$?

# Memory over time: the peak of the second half must not exceed the first half's by more than 1 MB
# (allocator noise); anything more is growth.
awk -v total="$seconds" '
    /^t=/ {
        split($1, t, "="); sub("s", "", t[2]);
        for (i = 2; i <= NF; ++i) if ($i ~ /^rss=/) { split($i, r, "="); sub("kB", "", r[2]); rss = r[2] + 0 }
        if (t[2] + 0 <= total / 2) { if (rss > first) first = rss } else { if (rss > second) second = rss }
    }
    END {
        if (first == 0 || second == 0) { print "memory: too short a run to compare halves"; exit 0 }
        printf "memory: first-half peak %d kB, second-half peak %d kB\n", first, second
        if (second > first + 1024) { print "FAULT: resident memory grows"; exit 1 }
    }' "$log" || status=1

exit $status
