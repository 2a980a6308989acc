#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60), all at once,
# each in JOBS processes (default 1) when a second argument is given.
# Findings land in build/fuzz/findings; the seed corpora in tests/fuzz/corpus stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=0)
PRIMELIST_FUZZ_PACKAGES=1 bash scripts/setup.sh

CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMELIST_FUZZ=ON -DPRIMELIST_WERROR=ON
cmake --build build/fuzz -j "$(nproc)"
ctest --test-dir build/fuzz --output-on-failure

# The run target writes its two files at every execution: keep them off the disk where we can.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
mkdir -p build/fuzz/findings
pids=()
for pair in FuzzIntText:int_text FuzzTextReader:text_reader FuzzRangeFileRun:range_file_run FuzzDocument:document; do
    target=${pair%%:*} seeds=${pair#*:}
    # Absolute paths: the run target works in a folder of its own.
    work=$PWD/build/fuzz/corpus/$seeds
    mkdir -p "$work"
    build/fuzz/tests/fuzz/$target "$work" "$PWD/tests/fuzz/corpus/$seeds" -max_total_time="$seconds" \
        -artifact_prefix="$PWD/build/fuzz/findings/$target-" -print_final_stats=1 "${fork[@]}" \
        > "build/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in FuzzIntText FuzzTextReader FuzzRangeFileRun FuzzDocument; do
    # A single process prints its total at the end, a forking one on every status line.
    runs=$(grep -E 'stat::number_of_executed_units' "build/fuzz/$target.log" | awk '{s += $2} END {print s}' || true)
    if [ "$jobs" -gt 1 ]; then runs=$(grep -oE '^#[0-9]+' "build/fuzz/$target.log" | tail -n 1 | tr -d '#' || true); fi
    printf '%s: %s executions\n' "$target" "$runs"
done
if [ $status -ne 0 ]; then
    echo "a fuzz target failed; see build/fuzz/*.log and build/fuzz/findings" >&2
    tail -n 40 build/fuzz/*.log >&2
fi
exit $status
