#!/bin/sh
# The workbench finds its resource library behind its marker: a copy of the
# program alone in a directory (no vel.lbr beside it) starts; a copy whose
# marker is cleared, and one whose appended library is damaged, stop with
# status 4 and the library's message.
set -eu
vel="$1"
name=linked
. "$(dirname "$0")/../../tests/e2e/lib.sh"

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

# run_in_pane <program>: the program with /u, its output caught in $work/out.
run_in_pane() {
  rm -f "$work/out"
  run_program 80 25 "'$1' /u > '$work/out' 2>&1"
}

run_in_pane "$work/bin/vel"
wait_for "the start screen" screen_has "Версия: 6.18.071.0"
tmux -L "$sock" send-keys -t e2e Escape
expect_exit 0
echo "a program alone with its appended library starts: ok"

cp "$vel" "$work/bin/nolib"
patch "$work/bin/nolib" marker 00000000
run_in_pane "$work/bin/nolib"
expect_exit 4
grep -q "Ошибка при загрузке ресурса|Невозможно открыть библиотеку ресурсов|$work/bin/vel.lbr" "$work/out" ||
  { cat "$work/out" >&2; fail "message missing"; }
echo "no library behind the marker and none beside: status 4: ok"

cp "$vel" "$work/bin/damaged"
patch "$work/bin/damaged" library 58
run_in_pane "$work/bin/damaged"
expect_exit 4
grep -q "Ошибка при загрузке ресурса|Неверен формат файла|" "$work/out" || { cat "$work/out" >&2; fail "message missing"; }
echo "a damaged appended library: status 4: ok"
