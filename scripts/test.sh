#!/usr/bin/env bash
# Builds everything and runs the tests twice, a warnings-as-errors release build, then the same
# tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer; then the tests whose
# code runs on several threads under ThreadSanitizer; then each fuzz target for
# PRIMELIST_FUZZ_SECONDS (default 60; 0 skips them). Ends with the total of the test
# runs, and fails when any of them failed, as ctest says.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
passed=0
failed=0
status=0

# Adds the counts of a JUnit report that ctest wrote to the totals.
count() {
    [ -f "$1" ] || return 0
    local suite tests failures skipped disabled
    suite=$(tr '\n' ' ' <"$1" | grep -o '<testsuite [^>]*>' | head -n 1)
    attribute() { sed -nE "s/.*[[:space:]]$1=\"([0-9]+)\".*/\1/p" <<<"$suite"; }
    tests=$(attribute tests) failures=$(attribute failures) skipped=$(attribute skipped) disabled=$(attribute disabled)
    passed=$((passed + tests - failures - ${skipped:-0} - ${disabled:-0}))
    failed=$((failed + failures))
}

# Configures, builds and tests one preset. A build that fails ends the script; tests that fail
# are counted, and the script fails at its end.
run_preset() {
    local report=$PWD/build/$1/tests.xml
    cmake --preset "$1"
    cmake --build --preset "$1"
    rm -f "$report"
    ctest --preset "$1" -j "$jobs" --output-junit "$report" || status=1
    count "$report"
}

run_preset release
run_preset sanitize
run_preset tsan

fuzz_seconds=${PRIMELIST_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
    bash scripts/fuzz.sh "$fuzz_seconds" || status=1
    count build/fuzz/tests.xml
fi

echo "Total: $passed passed, $failed failed"
exit "$status"
