#!/bin/sh
# Builds a release tree of the value benchmark and prints its figures.
# Usage: bench/value/run.sh [build-dir] [extra benchmark arguments]
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-bench-value}
[ $# -gt 0 ] && shift
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_value >/dev/null
"$build/bench/value/bench_value" --benchmark_min_time=0.2 "$@"
