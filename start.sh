#!/bin/sh
# Sets everything up on a fresh Debian machine and starts the workbench.
# Arguments are passed to the workbench (see README.md for its command line).
# Builds every program of the project (the workbench, velrun, the tools) but
# neither the tests nor the benchmarks; check.sh turns those on in the same tree.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_TESTS=OFF -DVEL_BENCH=OFF >/dev/null
cmake --build build -j2
exec build/app/vel "$@"
