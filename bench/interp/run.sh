#!/bin/sh
# Times the interpreter benchmarks in Vel (velrun), Lua 5.4 and Python 3 side
# by side. Builds a Release tree first. Each figure is the best of RUNS runs
# (default 5) in CPU seconds (user + system), less the best time of a one-line
# program; the ratios compare Vel with the others.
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

best() {
  # best CPU time (user + system) of $runs runs of the command, in seconds to
  # the millisecond: the children's resource usage, which /usr/bin/time
  # rounds to hundredths, too coarse for the shorter programs
  python3 - "$runs" "$@" <<'PY'
import os, resource, subprocess, sys
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best = t if best is None else min(best, t)
print("%.3f" % best)
PY
}

ratio() { if [ "$(echo "$2 == 0" | bc)" = 1 ]; then echo "-"; else echo "scale=2; $1 / $2" | bc; fi; }

# Start-up is taken out as count.sh does: the best time of a one-line
# program is subtracted (velrun's start-up, some milliseconds, is a large
# part of the shorter programs' time).
minus() { echo "$1 - $2" | bc | sed 's/^-.*/0/; s/^\./0./'; }
cd "$here"
tmpdir=$(mktemp -d)
trap 'rm -rf "$tmpdir"' EXIT
echo 'println(1)' >"$tmpdir/empty.mac"
echo 'print(1)' >"$tmpdir/empty.lua"
echo 'print(1)' >"$tmpdir/empty.py"
vbase=$(best "$velrun" "$tmpdir/empty.mac")
lbase=$(command -v lua5.4 >/dev/null && best lua5.4 "$tmpdir/empty.lua" || echo 0)
pbase=$(command -v python3 >/dev/null && best python3 "$tmpdir/empty.py" || echo 0)
echo "start-up subtracted: vel $vbase, lua5.4 $lbase, python3 $pbase"
printf "%-10s %8s %8s %8s %10s %10s\n" bench vel lua5.4 python3 vel/lua vel/python
for b in ${BENCHES:-fib loop strings methods records report}; do
  v=$(minus "$(best "$velrun" "$b.mac")" "$vbase")
  l=$(command -v lua5.4 >/dev/null && minus "$(best lua5.4 "$b.lua")" "$lbase" || echo 0)
  p=$(command -v python3 >/dev/null && minus "$(best python3 "$b.py")" "$pbase" || echo 0)
  printf "%-10s %8s %8s %8s %10s %10s\n" "$b" "$v" "$l" "$p" "$(ratio "$v" "$l")" "$(ratio "$v" "$p")"
done
