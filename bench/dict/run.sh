#!/bin/sh
# Builds a release tree and runs the bound-file benchmark.
#   bench/dict/run.sh [records (default 1000000)] [folder for the data files]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VEL_BENCH_BUILD:-$root/build-bench-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target dict_bfile_bench >/dev/null
if [ -n "${2:-}" ]; then
  "$build/bench/dict/dict_bfile_bench" "${1:-1000000}" "$2"
else
  folder=$(mktemp -d)
  "$build/bench/dict/dict_bfile_bench" "${1:-1000000}" "$folder" || status=$?
  rm -rf "$folder"
  exit ${status:-0}
fi
