#!/bin/sh
# The real workbench runs macros named on the command line in a tmux pane:
# a report that asks a date, offers a menu and shows its progress (at 80 x 25
# and at 120 x 40), a long loop stopped with Ctrl+\, and a macro that does
# not compile. Each ends the program with status 0 and leaves its output in
# txtfile/NAME.0 of a copy of the demo project. Screens go to the test log.
#
# Usage: macro_run_e2e.sh VEL DEMO-PROJECT-DIR
set -eu
vel="$1"
demo="$2"
name=macro_run
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../tests/e2e/lib.sh"

cp -R "$demo/." "$work/bank"
rm -f "$work/bank/def/"*.cfp "$work/bank/txtfile/"*
cp "$here/macros/"*.mac "$work/bank/mac/"
out="$work/bank/txtfile"

# run <columns> <rows> <macro>: the workbench in a fresh pane of that size.
run() { run_program "$1" "$2" "cd '$work/bank/def' && '$vel' bank.def ../mac/$3.mac"; }

# show <what>: the screen into the log.
show() {
  echo "--- $1"
  pane_text
}

key() { tmux -L "$sock" send-keys -t e2e "$@"; }

ended() { expect_exit 0; }

# The output file, read as CP866.
output() { iconv -f CP866 -t UTF-8 "$out/$1.0"; }

# row_of <text>: the screen row (from 0) where the text first shows.
row_of() { pane_text | grep -n -- "$1" | head -1 | cut -d: -f1 | awk '{ print $1 - 1 }'; }

for size in 80x25 120x40; do
  columns=${size%x*}
  rows=${size#*x}
  rm -f "$out/report.0"
  run "$columns" "$rows" report
  wait_for "the date prompt" screen_has "Дата отчёта"
  show "report at $size: the date prompt"
  screen_has " Выполнение report.mac ..." || fail "status line missing"
  key "15.02.2023" Enter
  wait_for "the menu" screen_has "Швейцарский франк"
  show "report at $size: the currency menu"
  # The pick list is centred: 8 items in a window of 9 rows + frame.
  top=$(row_of "Китайский юань")
  [ "$top" = $(((rows - 8 - 1) / 2 + 1)) ] || fail "first item on row $top at $size"
  key Down Down Down Down Down Down Down Enter
  wait_for "the end of the report" screen_has "Отчёт готов"
  show "report at $size: the progress window under the closing message"
  screen_has "Обработано" || fail "progress window missing"
  screen_has "100" || fail "progress not at 100 %"
  key Escape
  ended
  output report > "$work/report.txt"
  if ! cmp -s "$work/report.txt" "$here/golden/report_e2e.out"; then
    diff "$here/golden/report_e2e.out" "$work/report.txt" >&2 || true
    fail "report output differs at $size"
  fi
  echo "report at $size: prompt, menu, progress, output: ok"
done

run 80 25 loop
wait_for "the loop to run" screen_has " Выполнение loop.mac ..."
key 'C-\'
wait_for "the break question" screen_has "Вы действительно хотите прервать работу ?"
show "loop: the break question"
key "Д"
wait_for "the run's failure" screen_has "Ошибка при выполнении"
key Escape
wait_for "the output in the viewer" screen_has "прерывание пользователя"
show "loop: the output shown after the error"
key Escape
ended
output loop | grep -q "^Ошибка loop.mac строка 4\[0\]: прерывание пользователя" ||
  { output loop >&2; fail "loop: no error line"; }
output loop | grep -q "не прерван" && fail "loop: ran to its end"
echo "loop stopped with Ctrl+\\ and yes: error 17 in the output, status 0: ok"

run 80 25 broken
wait_for "the compile failure" screen_has "Ошибки при компиляции"
show "broken: the compile failure"
key Escape
wait_for "the output in the viewer" screen_has "пропущена лексема"
key Escape
ended
[ "$(output broken | tr -d '\r')" = "
Ошибка broken.mac строка 2[14]: пропущена лексема )" ] || { output broken >&2; fail "broken: output"; }
echo "compile error: its line in the output, shown, status 0: ok"
