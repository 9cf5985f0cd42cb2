#!/usr/bin/env bash
# Cross-builds the Windows deliverables and the VST3 host test, and runs that test under Wine against the Windows
# Klam.vst3; then compares audio and saved states with the Linux build (both directions).
#   scripts/test-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
# LINUX_BUILD_DIR (default build) must hold a built Linux tree; WINDOWS_BUILD_DIR defaults to build-windows.
# Wine runs in a prefix of its own in a temporary folder; the real home folder is never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build}
windows=${2:-$root/build-windows}

KLAM_WINDOWS_TESTS=1 "$root/scripts/build-windows.sh" "$windows"
windows=$(cd "$windows" && pwd)

# Under Wine the framework's hidden message window, and with it every timer and every message posted from another
# thread, needs a display, even when no window is shown.
# shellcheck source=display.sh
. "$root/scripts/display.sh"
ensure_display

# What a clean Windows machine needs: the module's three exports and nothing else, and no DLL but Windows' own.
bundle="$windows/Klam_artefacts/Release/VST3/Klam.vst3/Contents/x86_64-win/Klam.vst3"
exports=$(x86_64-w64-mingw32-objdump -p "$bundle" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "ExitDll GetPluginFactory InitDll " ] || { echo "Klam.vst3 exports: $exports"; exit 1; }
system_dlls='^(ADVAPI32|comdlg32|dxgi|GDI32|IMM32|KERNEL32|msvcrt|ole32|OLEAUT32|SHELL32|SHLWAPI|USER32|VERSION|WININET|WINMM|WS2_32|WSOCK32)\.dll$'
for binary in "$bundle" "$windows/Klam_artefacts/Release/Standalone/Klam.exe" "$windows/render/klam-render.exe"; do
    foreign=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -Eiv "$system_dlls" || true)
    [ -z "$foreign" ] || { echo "$(basename "$binary") needs DLLs a Windows machine lacks: $foreign"; exit 1; }
done
echo "Klam.vst3 exports exactly GetPluginFactory, InitDll and ExitDll; the three programs need only Windows' DLLs"

# shellcheck source=private-wine.sh
. "$root/scripts/private-wine.sh"
start_private_wine klam-wine
mkdir -p "$scratch/exchange"

exchange_windows=$(winepath -w "$scratch/exchange")

# The Linux host test must be the one with the cross-build check in it.
cmake --build "$linux" --parallel "${KLAM_JOBS:-$(nproc)}" --target KlamHostTests
run_linux() {
    "$linux/tests/host/KlamHostTests" --gtest_filter='Vst3CrossBuild.*' >"$scratch/linux.log" 2>&1 \
        && grep -q "^\[       OK \] Vst3CrossBuild\.\|^\[  SKIPPED \] Vst3CrossBuild\." "$scratch/linux.log" \
        || { cat "$scratch/linux.log"; echo "the Linux cross-build check did not pass"; exit 1; }
    tail -n 1 "$scratch/linux.log"
}

export KLAM_EXCHANGE_DIR="$scratch/exchange"
echo "== Linux build writes its audio and state"
run_linux
echo "== Windows host test under Wine, reading the Linux build's audio and state"
KLAM_EXCHANGE_DIR="$exchange_windows" KLAM_EXCHANGE_REQUIRE_OTHER=1 \
    wine "$windows/tests/host/KlamHostTests.exe" --gtest_brief=1
echo "== Linux build reads the Windows build's audio and state"
KLAM_EXCHANGE_REQUIRE_OTHER=1 run_linux
# Every code path gives the same bits: the portable path on one side against the fastest on the other.
echo "== Linux build on the portable code path against the Windows build's audio"
KLAM_CODE_PATH=portable KLAM_EXCHANGE_REQUIRE_OTHER=1 run_linux
echo "== Windows host test on the portable code path against the Linux build's portable audio"
KLAM_CODE_PATH=portable KLAM_EXCHANGE_DIR="$exchange_windows" KLAM_EXCHANGE_REQUIRE_OTHER=1 \
    wine "$windows/tests/host/KlamHostTests.exe" --gtest_brief=1 --gtest_filter='Vst3CrossBuild.*'
echo "== klam-render.exe under Wine against the Linux klam-render: the same WAV bytes, FLAC out, LISTEN, the same figures"
"$linux/render/klam-signal" "$scratch/signal.wav" 10 48000 >/dev/null
wav_args=(--ratio 4:1 --attack 0.3ms --release auto --hpf 50 --listen 2 --bits 32 --block 64)
(cd "$scratch" && wine "$windows/render/klam-render.exe" signal.wav windows.wav "${wav_args[@]}" --gr-csv windows.csv >/dev/null)
(cd "$scratch" && "$linux/render/klam-render" signal.wav linux.wav "${wav_args[@]}" --gr-csv linux.csv >/dev/null)
for kind in wav csv; do
    cmp "$scratch/windows.$kind" "$scratch/linux.$kind" \
        || { echo "klam-render.exe and klam-render wrote different $kind files"; exit 1; }
done
echo "klam-render.exe and klam-render wrote the same WAV and gain-reduction files, byte for byte"
render_args=(--preset "MIX BUS KLAM" --listen --json)
(cd "$scratch" && wine "$windows/render/klam-render.exe" signal.wav windows.flac "${render_args[@]}" >windows.json)
(cd "$scratch" && "$linux/render/klam-render" signal.wav linux.flac "${render_args[@]}" >linux.json)
python3 - "$scratch/windows.json" "$scratch/linux.json" <<'PY'
import json, sys
windows, linux = (json.load(open(path)) for path in sys.argv[1:])
figures = [("listen", "threshold_db"), ("output", "peak_db"), ("output", "rms_db"),
           ("gain_reduction", "largest_db"), ("gain_reduction", "average_db")]
for group, key in figures:
    w, l = windows[group][key], linux[group][key]
    if w != l:
        sys.exit(f"klam-render.exe {group}.{key} is {w}, the Linux build's {l}")
if windows["settings"] != linux["settings"]:
    sys.exit(f"klam-render.exe settings {windows['settings']} differ from {linux['settings']}")
print(f"klam-render.exe: LISTEN threshold {windows['listen']['threshold_db']} dB, as on Linux")
PY
echo "== klam-render.exe reads and writes every format as the Linux klam-render: the same samples from every seed"
python3 - "$root/tests/fuzz/corpus/audio_file" "$scratch" "$windows/render/klam-render.exe" "$linux/render/klam-render" <<'PY'
import filecmp, os, struct, subprocess, sys
corpus, scratch, windows, linux = sys.argv[1:]

def render(build, program, runner, seed, extra):
    out = os.path.join(scratch, f"seed-{build}.wav")
    # Files, not pipes: the Wine server the first run starts would hold a pipe open until it exits.
    with open(out + ".err", "w") as errors:
        code = subprocess.call(runner + [program, os.path.join(corpus, seed), out, "--force", "--quiet", "--mix", "0"]
                               + extra, stdout=subprocess.DEVNULL, stderr=errors)
    if code != 0:
        sys.exit(f"{os.path.basename(program)} could not render {seed}: {open(out + '.err').read().strip()}")
    return out

def floats(path):
    data = open(path, "rb").read()
    start = data.index(b"data") + 8
    return struct.unpack(f"<{(len(data) - start) // 4}f", data[start:])

seeds = sorted(os.listdir(corpus))
for seed in seeds:
    # At mix 0 OUT holds the samples read: at the input's depth they are written by the same writer, at
    # 32 bits they are the reader's floats.
    for extra in ([], ["--bits", "32"]):
        w = render("windows", windows, ["wine"], seed, extra)
        l = render("linux", linux, [], seed, extra)
        if filecmp.cmp(w, l, shallow=False):
            continue
        # libvorbis computes its transform's tables with the C library's cosine, which differs by a bit or two.
        if not seed.endswith(".ogg"):
            sys.exit(f"klam-render.exe writes {seed} {' '.join(extra)} with other bytes than the Linux build")
        if extra:
            apart = max(abs(a - b) for a, b in zip(floats(w), floats(l)))
            if apart > 1e-6:
                sys.exit(f"klam-render.exe reads {seed} up to {apart} away from the Linux build")
print(f"klam-render.exe: {len(seeds)} seeds of every format read to the same bytes at their depth and at 32 bits"
      " as on Linux, Ogg Vorbis within 1e-6")
PY
echo "Windows tests passed"
