#!/usr/bin/env bash
# Runs every libFuzzer target (address and undefined-behaviour sanitizers on), all at once.
#   scripts/fuzz.sh [SECONDS]   SECONDS per target; 0 or none runs until a fault or Ctrl-C.
# KLAM_FUZZ_RUNS="N NAME=N..." instead runs each target for exactly N inputs (or its own number), from an
# empty working corpus and the seed KLAM_FUZZ_SEED (default 1 there): the inputs tried then depend only on the
# commit, not on the machine's speed or load (the test run's mode, scripts/sanitize.sh). In either mode an input that takes more than
# KLAM_FUZZ_CPU_BUDGET seconds of processor time (default 5) is a fault; the wall-clock -timeout only
# guards against a hang, and is 300 s in the fixed mode so that a loaded machine cannot trip it.
# Environment: KLAM_FUZZ_BUILD (build tree, default build-fuzz), KLAM_JOBS (compile jobs, default nproc),
# KLAM_FUZZ_ALSO_BUILD (more targets to build in the same tree; scripts/sanitize.sh runs its tests there),
# KLAM_FUZZ_SKIP (target names, such as "state_blob", that are built but not run).
# KLAM_FUZZ_SEED (libFuzzer's seed; 0 or none takes a new one each run, so a long run explores afresh).
# New inputs go to the build tree, never to the committed seeds. A fault leaves its input in
# BUILD/fuzz-artifacts/TARGET/; copy it into tests/fuzz/regressions/TARGET/ so that the unit tests
# replay it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-0}
dir=${KLAM_FUZZ_BUILD:-$root/build-fuzz}
jobs=${KLAM_JOBS:-$(nproc)}

"$root/scripts/setup.sh"
# Coverage instrumentation on all code, so the fuzzers learn from the code under test, not only their mains;
# lld, because GNU ld takes minutes over the sanitized plug-in.
flags="-O1 -g1 -DNDEBUG"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld \
    -DKLAM_SANITIZE=address,undefined -DKLAM_BUILD_FUZZERS=ON -DKLAM_BUILD_BENCH=OFF \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
targets=$(ninja -C "$dir" -t targets all | sed -n 's/^\(fuzz_[a-z_]*\): phony$/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no fuzz targets configured"; exit 1; }
# shellcheck disable=SC2086
cmake --build "$dir" --parallel "$jobs" --target $targets ${KLAM_FUZZ_ALSO_BUILD:-}

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export KLAM_FUZZ_CPU_BUDGET=${KLAM_FUZZ_CPU_BUDGET:-5}
# The number of inputs for target NAME in the fixed mode; 0 without KLAM_FUZZ_RUNS.
runs_for() {
    local runs=0 word
    for word in ${KLAM_FUZZ_RUNS:-}; do
        case $word in
            "$1"=*) runs=${word#*=}; break ;;
            *=*) ;;
            *) runs=$word ;;
        esac
    done
    echo "$runs"
}

# Addresses steer libFuzzer's mutations (it feeds compared values back into them); without address-space
# randomisation a fixed run's inputs repeat. Some systems refuse to turn it off, and then it stays on.
fixed_layout=()
[ -n "${KLAM_FUZZ_RUNS:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null && fixed_layout=(setarch "$(uname -m)" -R)

pids=()
for target in $targets; do
    name=${target#fuzz_}
    case " ${KLAM_FUZZ_SKIP:-} " in *" $name "*) echo "fuzz $name: skipped"; continue ;; esac
    runs=$(runs_for "$name")
    if [ -n "${KLAM_FUZZ_RUNS:-}" ]; then
        [ "$runs" -gt 0 ] || { echo "fuzz $name: KLAM_FUZZ_RUNS gives it no number of runs"; exit 1; }
        limit=(-runs="$runs" -seed="${KLAM_FUZZ_SEED:-1}" -timeout=300)
    else
        limit=(-seed="${KLAM_FUZZ_SEED:-0}" -timeout=10)
        [ "$seconds" -gt 0 ] && limit+=(-max_total_time="$seconds")
    fi
    work=$dir/fuzz-corpus/$name
    artifacts=$dir/fuzz-artifacts/$name
    # What an earlier run found, or files a target left in its home folder, would change the inputs a fixed
    # run tries; a fixed home path keeps the paths the targets compare the same from run to run.
    if [ "$runs" -gt 0 ]; then
        rm -rf "$work" "$dir/fuzz-home/$name"
        mkdir -p "$dir/fuzz-home"
        export KLAM_FUZZ_HOME=$dir/fuzz-home/$name
    fi
    mkdir -p "$work" "$artifacts"
    "${fixed_layout[@]}" "$dir/tests/fuzz/$target" "${limit[@]}" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$root/tests/fuzz/corpus/$name" >"$dir/fuzz-$name.log" 2>&1 &
    pids+=("$!:$name")
done

status=0
for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    name=${entry#*:}
    if wait "$pid"; then
        done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz-$name.log" | tail -1)
        slowest=$(sed -n 's/^klam: the slowest input took \(.*\) of processor time$/\1/p' "$dir/fuzz-$name.log" | tail -1)
        echo "fuzz $name: no fault in ${done_runs:-?} runs; the slowest input took ${slowest:-?}"
    else
        status=1
        echo "FAULT in fuzz $name; its input is in $dir/fuzz-artifacts/$name/. Log:"
        tail -n 60 "$dir/fuzz-$name.log"
    fi
done
exit $status
