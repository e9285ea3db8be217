#!/bin/sh
# Starts the real workbench in a tmux pane of 80 x 25, checks the start
# screen, leaves with Esc and checks the exit status and the terminal state.
set -eu
vel="$1"
name=start
. "$(dirname "$0")/lib.sh"

cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
stty -g > "$work/stty.before"
"$vel"
echo \$? > "$work/status"
stty -g > "$work/stty.after"
sleep 60
SCRIPT
chmod +x "$work/run.sh"
start_pane "$work/run.sh"

wait_for "the start screen" screen_has "Версия: 6.18.071.0"
screen_has "Система поддержки Btrieve-файлов VEL32" || fail "title missing"
row=$(pane_text | grep -n "Система поддержки" | cut -d: -f1)
[ "$row" = 12 ] || fail "title on row $row, expected 12"
[ "$(pane_alternate)" = 1 ] || fail "not on the alternate screen"

tmux -L "$sock" send-keys -t e2e Escape
wait_for "the program to end" test -s "$work/stty.after"
status=$(cat "$work/status")
[ "$status" = 0 ] || fail "exit status $status"
[ "$(pane_alternate)" = 0 ] || fail "alternate screen left on"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored"
if screen_has "░"; then fail "start screen left behind"; fi
echo "start screen, Esc, status 0, terminal restored: ok"
