#!/bin/sh
# Builds a release tree, starts a throwaway PostgreSQL server (its default
# settings; a Unix socket in a temporary folder, no TCP), runs the server-file
# benchmark against it and stops it again. VEL_PG_OPTIONS adds server
# settings, e.g. "-c synchronous_commit=off".
#   bench/pg/run.sh [records (default 20000)] [clients (default 8)]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VEL_BENCH_BUILD:-$root/build-bench-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEL_TESTS=OFF -DVEL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target pg_bench >/dev/null
bin=$(ls -d /usr/lib/postgresql/*/bin | tail -n 1)
dir=$(mktemp -d /tmp/velpgbenchXXXXXX)
chmod 777 "$dir"
as=""
[ "$(id -u)" -eq 0 ] && as="runuser -u nobody --"
$as "$bin/initdb" -D "$dir/data" -A trust -U vel -E UTF8 --locale=C >/dev/null
$as "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -o "-k $dir -c listen_addresses='' ${VEL_PG_OPTIONS:-}" start >/dev/null
trap '$as "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null; rm -rf "$dir"' EXIT
echo "server: $("$bin/postgres" --version), default settings but listen_addresses='' (Unix socket only) ${VEL_PG_OPTIONS:-}"
"$build/bench/pg/pg_bench" "host=$dir dbname=postgres user=vel" "${1:-20000}" "${2:-8}"
