#!/bin/sh
# Builds a release tree of the dictionary open benchmark and prints its figures.
# Usage: bench/dict_open/run.sh [build-dir] [files (default 200)] [rounds (default 50)] [folder]
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-bench-release}
[ $# -gt 0 ] && shift
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_dict_open >/dev/null
"$build/bench/dict_open/bench_dict_open" "$@"
