#!/usr/bin/env bash
# Builds the program and opens its window in examples/, where a sample input.txt waits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRIMELIST_TESTS=OFF
cmake --build build/app -j "$(nproc)" --target Primelist
cd examples
exec ../build/app/Primelist
