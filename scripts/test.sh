#!/usr/bin/env bash
# Builds everything and runs the tests twice, a warnings-as-errors release build, then the same
# tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer; last, each fuzz
# target for PRIMELIST_FUZZ_SECONDS (default 60; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRIMELIST_WERROR=ON -DPRIMELIST_BENCH=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMELIST_WERROR=ON -DPRIMELIST_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

fuzz_seconds=${PRIMELIST_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
    bash scripts/fuzz.sh "$fuzz_seconds"
fi
