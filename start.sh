#!/bin/sh
# Sets everything up on a fresh Debian machine and starts the workbench.
# Arguments are passed to the workbench (see README.md for its command line).
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_TESTS=OFF >/dev/null
cmake --build build -j2 --target vel
exec build/app/vel "$@"
