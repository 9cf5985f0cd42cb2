#!/usr/bin/env bash
# The bundle's data files as the field's checker and line-reading tools see them:
#   check-data-files.sh BUNDLE TURTLE_WRITER BINARY_NAME MINOR MICRO
# lv2_validate finds no error, no line ends with CR, and writing them again gives the same bytes.
set -euo pipefail
bundle=$1
writer=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

if ! lv2_validate "$bundle"/*.ttl >"$work/validate.log" 2>&1 || ! grep -q "Found 0 errors" "$work/validate.log"; then
    cat "$work/validate.log"
    echo "lv2_validate reports errors"
    status=1
fi

if grep -l $'\r' "$bundle"/*.ttl; then
    echo "these files have CR line ends"
    status=1
fi

for run in 1 2; do
    "$writer" "$work/run$run" "$@"
done
for f in "$bundle"/*.ttl; do
    for run in 1 2; do
        cmp "$f" "$work/run$run/$(basename "$f")" || { echo "$(basename "$f") differs between runs"; status=1; }
    done
done

[ $status -eq 0 ] && echo "ok: $(grep "Found" "$work/validate.log")"
exit $status
