#!/bin/sh
# Builds a release tree and times one process against four processes writing
# one record-manager file (insert N records, then Get Equal + Update each),
# then the one process again with every commit flushed to disk.
#   bench/engine/multi.sh [records (default 200000)] [folder for the data file]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VEL_BENCH_BUILD:-$root/build-bench-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target engine_multi_bench >/dev/null
bench="$build/bench/engine/engine_multi_bench"
records=${1:-200000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
folder=${2:-$tmp}

VELBTR_SYNC=normal "$bench" "$records" "$folder" 1 4 | tee "$tmp/normal"
echo
VELBTR_SYNC=full "$bench" "$records" "$folder" 1 | tee "$tmp/full"
echo
# Column 3 of run a is its wall time.
normal=$(awk '$1 == "a" { print $3 }' "$tmp/normal")
full=$(awk '$1 == "a" { print $3 }' "$tmp/full")
awk -v f="$full" -v n="$normal" 'BEGIN { printf "full/normal wall time, one process: %.2f\n", f / n }'
