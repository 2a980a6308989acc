#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset) and runs each for SECONDS (default 60),
# all at once, each in JOBS processes (default 1) when a second argument is given.
# Findings land in build/fuzz/findings; the seed corpora in tests/fuzz/corpus stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=0)
PRIMELIST_FUZZ_PACKAGES=1 bash scripts/setup.sh

cmake --preset fuzz
cmake --build --preset fuzz
rm -f build/fuzz/tests.xml
ctest --preset fuzz --output-junit "$PWD/build/fuzz/tests.xml"

# The targets write their files at every execution: in a folder of their own, in shared memory
# where there is some, removed at the end whatever happened (a target that dies of a finding
# cannot remove its own).
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/primelist-fuzz.XXXXXX")
pids=()
stop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM
export TMPDIR=$scratch

mkdir -p build/fuzz/findings
targets=(FuzzIntText:int_text FuzzTextReader:text_reader FuzzRangeFileRun:range_file_run FuzzDocument:document)
for pair in "${targets[@]}"; do
    target=${pair%%:*} seeds=${pair#*:}
    # Absolute paths: the run target works in a folder of its own, and so do the processes it forks.
    work=$PWD/build/fuzz/corpus/$seeds
    mkdir -p "$work"
    "$PWD/build/fuzz/tests/fuzz/$target" "$work" "$PWD/tests/fuzz/corpus/$seeds" -max_total_time="$seconds" \
        -artifact_prefix="$PWD/build/fuzz/findings/$target-" -print_final_stats=1 "${fork[@]}" \
        > "build/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
pids=()
for pair in "${targets[@]}"; do
    target=${pair%%:*}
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
