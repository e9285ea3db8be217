#!/bin/sh
# Sets everything up on a fresh Debian machine and starts the workbench.
# Arguments are passed to the workbench (see README.md for its command line).
# Without arguments, or with switches only, it opens the demo bank project
# (build/demo/bank, see README.md) from its dictionary's directory.
# Builds every program of the project (the workbench, velrun, the tools) but
# neither the tests nor the benchmarks; check.sh turns those on in the same tree.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_TESTS=OFF -DVEL_BENCH=OFF >/dev/null
cmake --build build -j2
# A switch as the workbench sees one: -x, or /x that is no existing path.
demo=yes
if [ $# -gt 0 ]; then
  case $1 in
    -*) ;;
    /*/*) demo=no ;;
    /*) if [ -e "$1" ]; then demo=no; fi ;;
    *) demo=no ;;
  esac
fi
if [ $demo = yes ] && [ -f build/demo/bank/def/bank.def ]; then
  cd build/demo/bank/def
  exec ../../../app/vel bank.def "$@"
fi
exec build/app/vel "$@"
