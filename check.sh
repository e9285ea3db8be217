#!/bin/sh
# Builds and runs the whole test suite. With --sanitize the suite runs in a
# separate tree built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The options are given explicitly: start.sh shares the tree with tests off.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
dir=build
flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_TESTS=ON -DVEL_BENCH=ON"
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags="-DCMAKE_BUILD_TYPE=Debug -DVEL_SANITIZE=ON -DVEL_TESTS=ON -DVEL_BENCH=OFF"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" $flags >/dev/null
cmake --build "$dir" -j2
ctest --test-dir "$dir" -j2 --output-on-failure --timeout 300 --no-tests=error
