#!/usr/bin/env bash
# Installs what is missing, builds Klam and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

cleanup() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

# The editor tests draw real windows: give them a display of their own when there is none.
if [ -z "${DISPLAY:-}" ]; then
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 2200x1400x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)" --timeout 600

# Sanitizers and fuzzing on top (scripts/sanitize.sh); KLAM_QUICK=1 skips them for a fast local loop.
if [ "${KLAM_QUICK:-0}" = 1 ]; then
    echo "KLAM_QUICK=1: sanitizer and fuzz stages skipped"
else
    "$root/scripts/sanitize.sh"
fi
