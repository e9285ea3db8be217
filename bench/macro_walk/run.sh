#!/bin/sh
# Times a macro walking N payment documents of the demo bank (walk.mac under
# velrun) against the same walk with raw Get Next calls (bench_macro_walk),
# both in a release tree, and prints both times and the ratio macro / raw.
# The macro's time is that of the whole velrun run (start, compile, walk),
# the best of three runs; the raw time is the best of three walks.
# Usage: bench/macro_walk/run.sh [records (default 200000)] [build-dir] [folder]
set -e
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
records=${1:-200000}
build=${2:-$src/build-bench-release}
work=${3:-$(mktemp -d)}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target velrun velbtr_cli demogen bench_macro_walk >/dev/null
mkdir -p "$work/data"
"$build/tools/velbtr/velbtr" dict build "$src/demo/bank/bank.dic" "$work/bank.def" >/dev/null
"$build/tools/demogen/demogen" "$work/bank.def" "$work/data" --records "$records" >/dev/null
cp "$here/walk.mac" "$work/walk.mac"

raw=$("$build/bench/macro_walk/bench_macro_walk" "$work/bank.def" "$work/data" 3)
echo "raw:   $raw"
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  out=$(cd "$work" && "$build/host/velrun" -d "$work/bank.def" -D "$work/data" walk.mac | tr -d '\r')
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
echo "macro: $out seconds $best"
raw_s=$(echo "$raw" | sed 's/.*seconds //')
printf 'records %s  raw %.3f s  macro %.3f s  ratio macro/raw %.2f\n' "$records" "$raw_s" "$best" \
  "$(echo "$best / $raw_s" | bc -l)"
[ -n "$3" ] || rm -rf "$work"
