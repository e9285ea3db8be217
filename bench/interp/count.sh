#!/bin/sh
# Counts the machine instructions Vel (velrun) and Lua 5.4 spend per
# iteration of each interpreter benchmark, under valgrind's callgrind. The
# programs run with lowered counts (fib(20), 100,000 iterations); the cost
# of starting up is removed by subtracting a one-line program. Instruction
# counts do not depend on the machine's load, unlike times.
#   bench/interp/count.sh [velrun]    (default: build-bench-interp/host/velrun, built by run.sh)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
velrun=${1:-$root/build-bench-interp/host/velrun}
if [ ! -x "$velrun" ]; then
  echo "no velrun at $velrun: run bench/interp/run.sh first or name one" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Instructions of one run: count <file> <command...>
count() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" >/dev/null 2>"$tmp/cg.err"
  grep -o 'Collected : [0-9]*' "$tmp/cg.err" | awk '{ print $3 }'
}

lower() {
  sed -e 's/fib(30)/fib(20)/' -e 's/10000000/100000/' -e 's/3000000/100000/' -e 's/1000000/100000/' "$1" >"$2"
}

echo 'println(1)' >"$tmp/empty.mac"
echo 'print(1)' >"$tmp/empty.lua"
vbase=$(count "$velrun" "$tmp/empty.mac")
# Without Lua 5.4 (Debian package lua5.4) only Vel's figures are printed.
havelua=$(command -v lua5.4 >/dev/null 2>&1 && echo 1 || echo 0)
[ "$havelua" = 1 ] && lbase=$(count lua5.4 "$tmp/empty.lua")

printf "%-10s %10s %10s %8s\n" bench vel lua5.4 vel/lua
for b in fib loop strings methods; do
  # fib(20) makes 21891 calls; the loops run 100,000 times.
  if [ $b = fib ]; then n=21891; else n=100000; fi
  lower "$here/$b.mac" "$tmp/$b.mac"
  lower "$here/$b.lua" "$tmp/$b.lua"
  v=$(count "$velrun" "$tmp/$b.mac")
  if [ "$havelua" = 1 ]; then
    l=$(count lua5.4 "$tmp/$b.lua")
    printf "%-10s %10d %10d %8.2f\n" "$b" $(((v - vbase) / n)) $(((l - lbase) / n)) \
      "$(echo "($v - $vbase) / ($l - $lbase)" | bc -l)"
  else
    printf "%-10s %10d %10s %8s\n" "$b" $(((v - vbase) / n)) - -
  fi
done
