#!/bin/sh
# Builds a release tree and runs the record-manager benchmark.
#   bench/engine/run.sh [records (default 1000000)] [folder for the data files]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VEL_BENCH_BUILD:-$root/build-bench-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target engine_bench >/dev/null
folder=${2:-$(mktemp -d)}
"$build/bench/engine/engine_bench" "${1:-1000000}" "$folder"
rm -f "$folder"/engine_bench.dbt* "$folder"/engine_bench_raw.db*
