#!/usr/bin/env bash
# Installs what is missing, builds Klam and starts the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/Klam_artefacts/Release/Standalone/Klam" "$@"
