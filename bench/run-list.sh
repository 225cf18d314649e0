#!/usr/bin/env bash
# The download list with 10 000 records in the desktop program (offscreen):
# start-up to a shown, sorted list; one running row's refresh; a whole refill.
#   bench/run-list.sh [build folder] [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}; shift || true
cmake -S . -B "$build" -G Ninja -DKALVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_list -j 2
"$build/bench/list/bench_list" --benchmark_counters_tabular=true "$@"
