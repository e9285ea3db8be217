#!/bin/sh
# Starts the real workbench in a tmux pane of 80 x 25, checks the start
# screen, leaves with Esc and checks the exit status and the terminal state.
set -eu
vel="$1"
work=$(mktemp -d)
sock="vel-e2e-$$"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
stty -g > "$work/stty.before"
"$vel"
echo \$? > "$work/status"
stty -g > "$work/stty.after"
sleep 60
SCRIPT
chmod +x "$work/run.sh"

tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -s e2e "$work/run.sh"

wait_for() {  # wait_for <description> <command...>
  what="$1"; shift
  i=0
  until "$@"; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then echo "timed out waiting for $what" >&2; tmux -L "$sock" capture-pane -p -t e2e >&2; exit 1; fi
    sleep 0.1
  done
}
screen_has() { tmux -L "$sock" capture-pane -p -t e2e | grep -q -- "$1"; }

wait_for "the start screen" screen_has "Версия: 6.18.071.0"
screen_has "Система поддержки Btrieve-файлов VEL32" || { echo "title missing" >&2; exit 1; }
row=$(tmux -L "$sock" capture-pane -p -t e2e | grep -n "Система поддержки" | cut -d: -f1)
[ "$row" = 12 ] || { echo "title on row $row, expected 12" >&2; exit 1; }
[ "$(tmux -L "$sock" display -p -t e2e '#{alternate_on}')" = 1 ] || { echo "not on the alternate screen" >&2; exit 1; }

tmux -L "$sock" send-keys -t e2e Escape
wait_for "the program to end" test -s "$work/stty.after"
status=$(cat "$work/status")
[ "$status" = 0 ] || { echo "exit status $status" >&2; exit 1; }
[ "$(tmux -L "$sock" display -p -t e2e '#{alternate_on}')" = 0 ] || { echo "alternate screen left on" >&2; exit 1; }
cmp -s "$work/stty.before" "$work/stty.after" || { echo "terminal modes not restored" >&2; exit 1; }
if screen_has "░"; then echo "start screen left behind" >&2; exit 1; fi
echo "start screen, Esc, status 0, terminal restored: ok"
