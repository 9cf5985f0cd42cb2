#!/usr/bin/env bash
# Installs what is missing, builds Klam and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

# The editor tests and the host torture draw real windows: give them a display of their own when there is none.
# shellcheck source=display.sh
. "$root/scripts/display.sh"
ensure_display

"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure --parallel "${KLAM_JOBS:-$(nproc)}" --timeout 600

# The Windows build and its installer under Wine (scripts/test-windows.sh, scripts/test-windows-install.sh), then
# sanitizers and fuzzing (scripts/sanitize.sh); KLAM_QUICK=1 skips all of them for a fast local loop,
# KLAM_QUICK=1 KLAM_WINDOWS=1 keeps the Windows stage.
if [ "${KLAM_QUICK:-0}" != 1 ] || [ "${KLAM_WINDOWS:-0}" = 1 ]; then
    "$root/scripts/test-windows.sh" "$root/build" "$root/build-windows"
    "$root/scripts/test-windows-install.sh" "$root/build-windows"
fi
if [ "${KLAM_QUICK:-0}" = 1 ]; then
    echo "KLAM_QUICK=1: sanitizer and fuzz stages skipped"
else
    "$root/scripts/sanitize.sh"
fi
