#!/usr/bin/env bash
# The sanitizer and fuzz stages of the test run (scripts/test.sh calls this after the normal suite):
#   1. one clang tree with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer: the unit
#      tests, the host tests on the sanitized Klam.vst3 and a short host torture run;
#   2. every fuzz target, all at once, in the same tree, for a fixed number of inputs each from the fixed
#      seed KLAM_FUZZ_SEED (default 1), so that a commit's run tries the same inputs on every machine, and
#      judges each by the processor time it takes (a slow input is a fault; the wall clock is not used).
#      The numbers give each target about 20 s of one core. The search for new faults is scripts/fuzz.sh's
#      job, which runs for a time and takes a new seed each run;
#   3. a ThreadSanitizer tree: the concurrency tests.
# Any sanitizer report fails the run. Needs a display for the editor tests (scripts/test.sh gives one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KLAM_JOBS:-$(nproc)}
asan=$root/build-asan
tsan=$root/build-tsan
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage() { echo "== $1 ($(date -u +%H:%M:%S))"; }

runs="audio_file=150000 knob_text=600000 render_options=600000 shared_settings=20000 state_blob=30000"
runs+=" user_preset=15000 wrapper_tree=600000"
stage "address and undefined-behaviour sanitizers: build, fuzz a fixed number of inputs"
KLAM_FUZZ_BUILD=$asan KLAM_FUZZ_SEED=${KLAM_FUZZ_SEED:-1} KLAM_FUZZ_RUNS=${KLAM_FUZZ_RUNS:-$runs} \
    KLAM_FUZZ_ALSO_BUILD="KlamTests KlamHostTests KlamHostTorture" "$root/scripts/fuzz.sh"

stage "address and undefined-behaviour sanitizers: unit tests, host tests, host torture"
HOME=$home "$asan/tests/KlamTests" --gtest_brief=1
HOME=$home "$asan/tests/host/KlamHostTests" --gtest_brief=1
HOME=$home "$asan/tests/host/KlamHostTorture" --seconds 15 --seed 2

stage "thread sanitizer: build"
flags="-O1 -g1 -DNDEBUG"
CC=clang CXX=clang++ cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld \
    -DKLAM_SANITIZE=thread -DKLAM_BUILD_BENCH=OFF >"$tsan.configure.log" 2>&1 || { cat "$tsan.configure.log"; exit 1; }
cmake --build "$tsan" --parallel "$jobs" --target KlamConcurrencyTests

stage "thread sanitizer: concurrency tests"
HOME=$home "$tsan/tests/host/KlamConcurrencyTests" --gtest_brief=1
# Each stage above stops the script on a failure, so reaching here means all five passed.
echo "sanitizers: 5 passed, 0 failed"
