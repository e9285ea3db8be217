#!/bin/sh
# Counts the machine instructions Vel (velrun), Lua 5.4 and Python 3 spend
# per iteration of each interpreter benchmark, under valgrind's callgrind. The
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
  sed -e 's/npass = 10000/npass = 100/' -e 's/fib(30)/fib(20)/' -e 's/10000000/100000/' -e 's/3000000/100000/' -e 's/1000000/100000/' \
    -e 's/npass = 1000/npass = 100/' "$1" >"$2"
}

echo 'println(1)' >"$tmp/empty.mac"
echo 'print(1)' >"$tmp/empty.lua"
echo 'print(1)' >"$tmp/empty.py"
vbase=$(count "$velrun" "$tmp/empty.mac")
# Without Lua 5.4 (Debian package lua5.4) or Python 3 their columns show "-".
havelua=$(command -v lua5.4 >/dev/null 2>&1 && echo 1 || echo 0)
# The interpreter's own executable: valgrind does not follow a wrapper script's child.
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
havepy=$([ -x "$python" ] && echo 1 || echo 0)
[ "$havelua" = 1 ] && lbase=$(count lua5.4 "$tmp/empty.lua")
[ "$havepy" = 1 ] && pbase=$(count "$python" "$tmp/empty.py")

printf "%-10s %10s %10s %10s %8s %10s\n" bench vel lua5.4 python3 vel/lua vel/python
for b in ${BENCHES:-fib loop strings methods records report}; do
  # fib(20) makes 21891 calls; the loops run 100,000 times.
  if [ $b = fib ]; then n=21891; else n=100000; fi
  lower "$here/$b.mac" "$tmp/$b.mac"
  v=$(( $(count "$velrun" "$tmp/$b.mac") - vbase ))
  l=- p=- rl=- rp=-
  if [ "$havelua" = 1 ]; then
    lower "$here/$b.lua" "$tmp/$b.lua"
    l=$(( $(count lua5.4 "$tmp/$b.lua") - lbase ))
    rl=$(printf "%.2f" "$(echo "$v / $l" | bc -l)")
    l=$((l / n))
  fi
  if [ "$havepy" = 1 ]; then
    lower "$here/$b.py" "$tmp/$b.py"
    p=$(( $(count "$python" "$tmp/$b.py") - pbase ))
    rp=$(printf "%.2f" "$(echo "$v / $p" | bc -l)")
    p=$((p / n))
  fi
  printf "%-10s %10d %10s %10s %8s %10s\n" "$b" $((v / n)) "$l" "$p" "$rl" "$rp"
done
