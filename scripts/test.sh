#!/usr/bin/env bash
# Builds everything and runs the tests twice, a warnings-as-errors release build, then the same
# tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer; then each fuzz
# target for PRIMELIST_FUZZ_SECONDS (default 60; 0 skips them). Ends with the total of both runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
passed=0
failed=0

# Runs ctest and adds its counts to the totals; fails as ctest does.
run_ctest() {
    local log status
    log=$(mktemp)
    set +e
    ctest "$@" -j "$jobs" --output-on-failure 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    local line total bad
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
    rm -f "$log"
    if [ -n "$line" ]; then
        bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    return "$status"
}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRIMELIST_WERROR=ON -DPRIMELIST_BENCH=ON
cmake --build build/release -j "$jobs"
run_ctest --test-dir build/release

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMELIST_WERROR=ON -DPRIMELIST_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest --test-dir build/sanitize

fuzz_seconds=${PRIMELIST_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
    bash scripts/fuzz.sh "$fuzz_seconds"
fi

echo "Total: $passed passed, $failed failed"
