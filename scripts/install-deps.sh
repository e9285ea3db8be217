#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -eu
packages="build-essential cmake pkg-config ccache libgtest-dev libgmock-dev libsqlite3-dev libbenchmark-dev tmux python3 clang libclang-rt-dev python3-dbfread libpq-dev postgresql"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $missing
