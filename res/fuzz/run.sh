#!/bin/sh
# Builds the fuzz target of the library reader with clang and runs it.
#   run.sh SECONDS BUILD_DIR
# Exits 77 (skipped) when clang or its libFuzzer is not installed, 1 when the
# fuzzer found a crash (the input is left in BUILD_DIR/findings).
set -eu
seconds="${1:-60}"
build="${2:-build-res-fuzz}"
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: the library fuzz run is skipped"
  exit 77
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "clang++ has no libFuzzer: the library fuzz run is skipped"
  exit 77
fi
CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j2 >/dev/null
mkdir -p "$build/corpus" "$build/seeds" "$build/findings"
VEL_FUZZ_SEED_DIR="$build/seeds" "$build/res_library_fuzz" -runs=0 "$build/seeds" >/dev/null 2>&1
# -fork keeps going after a finding; the findings directory keeps the inputs.
"$build/res_library_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" -print_final_stats=1 "$build/corpus" "$build/seeds" 2>"$build/fuzz.log" || {
  tail -n 60 "$build/fuzz.log"
  exit 1
}
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+ *DONE' "$build/fuzz.log" || true
echo "library fuzz run of ${seconds}s: no findings"
