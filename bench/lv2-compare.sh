#!/usr/bin/env bash
# Klam's LV2 plug-in beside the stereo compressors that Debian packages, in one run on one machine:
#   bench/lv2-compare.sh [BUILD_DIR] [SECONDS]
# Installs the packages (as root; otherwise prints the command), builds Klam in BUILD_DIR (default
# build-bench) and the small lilv host in bench/lv2/, sets every compressor to compress the same
# music-like stereo 48 kHz passage by several dB and times run() in blocks of 64, 512 and 4096 frames.
# Prints each as a multiple of real time and Klam's speed as a multiple of each. Not part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
# Absolute, as LV2_PATH and the bundle URIs lilv makes from it must be; relative to where it was called.
mkdir -p "$build"
build=$(cd "$build" && pwd)
seconds=${2:-10}
blocks=64,512,4096

packages=(liblilv-dev lv2-dev lsp-plugins-lv2 calf-plugins x42-plugins zam-plugins swh-lv2
          invada-studio-plugins-lv2 ardour-lv2-plugins)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null \
        || { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi

if [ -f "$build/build.ninja" ]; then
    cmake --build "$build" --target Klam_LV2 >/dev/null
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLAM_BUILD_TESTS=OFF -DKLAM_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" --target Klam_LV2 >/dev/null
fi
bundle_dir=$build/Klam_artefacts/Release/LV2
[ -f "$bundle_dir/Klam.lv2/manifest.ttl" ] || { echo "no Klam.lv2 in $bundle_dir"; exit 1; }

host=$build/bench-lv2/klam-lv2-bench
mkdir -p "$(dirname "$host")"
# shellcheck disable=SC2046
# The host set-up (world, URID map, options) is the LV2 tests' own.
c++ -std=c++17 -O2 -Wall -Wextra -Wshadow -Werror -I"$root" "$root/bench/lv2/Lv2Bench.cpp" \
    "$root/tests/lv2/Lv2Host.cpp" $(pkg-config --cflags --libs lilv-0) -o "$host"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work
export LV2_PATH=$bundle_dir:/usr/lib/lv2

# name|URI|settings: ratio 4:1 where there is one, thresholds chosen so that each takes about 5 to 7 dB
# off the passage's level. The x42 compressor sets its own make-up gain, so its level hardly moves;
# its narrower level range shows that it works.
klam=urn:ferrule-works:klam
plugins=(
    "Klam|$klam|--control threshold=-16 --control ratio=1"
    "LSP Compressor Stereo (lsp-plugins-lv2)|http://lsp-plug.in/plugins/lv2/compressor_stereo|--control al=0.08 --control cr=4"
    "Calf Compressor (calf-plugins)|http://calf.sourceforge.net/plugins/Compressor|--control threshold=0.1 --control ratio=4"
    "x42 Dynamic Compressor Stereo (x42-plugins)|http://gareus.org/oss/lv2/darc#stereo|--control threshold=-30 --control Ratio=1"
    "ZamCompX2 (zam-plugins)|urn:zamaudio:ZamCompX2|--control thr=-22 --control rat=4"
    "SC4 (swh-lv2)|http://plugin.org.uk/swh-plugins/sc4|--control threshold=-20 --control ratio=4"
    "Invada Compressor stereo (invada-studio-plugins-lv2)|http://invadarecords.com/plugins/lv2/compressor/stereo|--control threshold=-30 --control ratio=4"
    "ACE/a-comp stereo (ardour-lv2-plugins)|urn:ardour:a-comp#stereo|--control thr=-20 --control rat=4"
)

results=$work/results
for entry in "${plugins[@]}"; do
    IFS='|' read -r name uri settings <<<"$entry"
    # shellcheck disable=SC2086
    if ! out=$("$host" "$uri" --seconds "$seconds" --blocks "$blocks" $settings 2>"$work/err"); then
        echo "skipped $name: $(cat "$work/err")" >&2
        continue
    fi
    echo "$out" | awk -v name="$name" '{
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        printf "%s|%s|%s|%s|%s\n", name, v["block"], v["realtime"], v["level_db"], v["range_db"]
    }' >>"$results"
done

echo "Stereo 48 kHz, ${seconds} s music-like passage, best of 3 timed passes; $(nproc) cores, $(uname -m)."
echo "x RT: seconds of audio processed per second of one core. Klam x: Klam's speed over that plug-in's."
echo "level / range: change of RMS level and of the short-term level range, in dB (make-up gain moves level)."
awk -F'|' -v blocks="$blocks" '
    { key = $1 SUBSEP $2; rt[key] = $3; level[$1] = $4; range[$1] = $5
      if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END {
        nb = split(blocks, b, ",")
        printf "%-52s %7s %7s", "plug-in (package)", "level", "range"
        for (j = 1; j <= nb; ++j) printf " %9s", "xRT@" b[j]
        for (j = 1; j <= nb; ++j) printf " %9s", "Klam x@" b[j]
        printf "\n"
        for (i = 1; i <= n; ++i) {
            p = order[i]
            printf "%-52s %7.2f %7.2f", p, level[p], range[p]
            for (j = 1; j <= nb; ++j) printf " %9.1f", rt[p SUBSEP b[j]]
            for (j = 1; j <= nb; ++j) {
                k = rt["Klam" SUBSEP b[j]]; o = rt[p SUBSEP b[j]]
                if (k > 0 && o > 0) printf " %9.2f", k / o; else printf " %9s", "-"
            }
            printf "\n"
        }
    }' "$results"
