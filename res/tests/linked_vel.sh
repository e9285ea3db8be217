#!/bin/sh
# The workbench finds its resource library behind its marker: a copy of the
# program alone in a directory (no vel.lbr beside it) starts; a copy whose
# marker is cleared, and one whose appended library is damaged, stop with
# status 4 and the library's message.
set -eu
vel="$1"
name=linked
. "$(dirname "$0")/../../tests/e2e/lib.sh"

# Each run gets a tmux server of its own.
base_sock="$sock"
runs=0
cleanup() {
  i=0
  while [ "$i" -le "$runs" ]; do
    tmux -L "$base_sock-$i" kill-server 2>/dev/null || true
    i=$((i + 1))
  done
  rm -rf "$work"
}

mkdir -p "$work/bin"
cp "$vel" "$work/bin/vel"
# patch FILE OFFSET-EXPRESSION BYTES: writes bytes where the marker says.
patch() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, what, data = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
b = bytearray(open(path, 'rb').read())
marker = b.find(b'Linked resource' + b' system\0')
offset = int.from_bytes(b[marker + 23:marker + 27], 'little')
assert marker > 0 and offset > marker, (marker, offset)
at = marker + 23 if what == 'marker' else offset
b[at:at + len(data)] = data
open(path, 'wb').write(bytes(b))
PY
}

run_in_pane() {
  rm -f "$work/status" "$work/out"
  cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
"$1" /u > "$work/out" 2>&1
echo \$? > "$work/status"
sleep 60
SCRIPT
  chmod +x "$work/run.sh"
  runs=$((runs + 1))
  sock="$base_sock-$runs"
  start_pane "$work/run.sh"
}

run_in_pane "$work/bin/vel"
wait_for "the start screen" screen_has "Версия: 6.18.071.0"
tmux -L "$sock" send-keys -t e2e Escape
wait_for "the program to end" test -s "$work/status"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
echo "a program alone with its appended library starts: ok"

cp "$vel" "$work/bin/nolib"
patch "$work/bin/nolib" marker 00000000
run_in_pane "$work/bin/nolib"
wait_for "the program to end" test -s "$work/status"
[ "$(cat "$work/status")" = 4 ] || fail "exit status $(cat "$work/status"), expected 4"
grep -q "Ошибка при загрузке ресурса|Невозможно открыть библиотеку ресурсов|$work/bin/vel.lbr" "$work/out" ||
  { cat "$work/out" >&2; fail "message missing"; }
echo "no library behind the marker and none beside: status 4: ok"

cp "$vel" "$work/bin/damaged"
patch "$work/bin/damaged" library 58
run_in_pane "$work/bin/damaged"
wait_for "the program to end" test -s "$work/status"
[ "$(cat "$work/status")" = 4 ] || fail "exit status $(cat "$work/status"), expected 4"
grep -q "Ошибка при загрузке ресурса|Неверен формат файла|" "$work/out" || { cat "$work/out" >&2; fail "message missing"; }
echo "a damaged appended library: status 4: ok"
