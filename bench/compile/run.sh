#!/bin/sh
# Builds a release tree of the compile benchmark and prints its figures.
# Usage: bench/compile/run.sh [build-dir] [lines]
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-bench-compile}
[ $# -gt 0 ] && shift
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_compile >/dev/null
"$build/bench/compile/bench_compile" "$@"
