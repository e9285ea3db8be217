#!/bin/sh
# Times the interpreter benchmarks in Vel (velrun), Lua 5.4 and Python 3 side
# by side. Builds a Release tree first. Each figure is the best of RUNS runs
# (default 5) in CPU seconds (user + system); the ratios compare Vel with the others.
#   bench/interp/run.sh [build-dir]     (VELRUN=path: time that velrun, build nothing)
#   BENCHES="fib loop": only those programs
# Times vary with the machine's load; bench/interp/count.sh counts the
# instructions per iteration instead, which do not.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench-interp}
runs=${RUNS:-5}
# VELRUN names a velrun to time instead of building one.
if [ -n "${VELRUN:-}" ]; then
  velrun=$VELRUN
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target velrun >/dev/null
  velrun="$build/host/velrun"
fi
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

best() {
  # best wall time of $runs runs of the command, in seconds
  b=""
  i=0
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -f "%U %S" -o "$tmp" "$@" >/dev/null 2>&1
    t=$(tail -1 "$tmp" | awk '{ printf "%.2f", $1 + $2 }')
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

ratio() { if [ "$(echo "$2 == 0" | bc)" = 1 ]; then echo "-"; else echo "scale=2; $1 / $2" | bc; fi; }

printf "%-10s %8s %8s %8s %10s %10s\n" bench vel lua5.4 python3 vel/lua vel/python
cd "$here"
for b in ${BENCHES:-fib loop strings methods records report}; do
  v=$(best "$velrun" "$b.mac")
  l=$(command -v lua5.4 >/dev/null && best lua5.4 "$b.lua" || echo 0)
  p=$(command -v python3 >/dev/null && best python3 "$b.py" || echo 0)
  printf "%-10s %8s %8s %8s %10s %10s\n" "$b" "$v" "$l" "$p" "$(ratio "$v" "$l")" "$(ratio "$v" "$p")"
done
