#!/bin/sh
# A workbench ended by SIGTERM gives the terminal back.
set -eu
vel="$1"
work=$(mktemp -d)
sock="vel-e2e-term-$$"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
stty -g > "$work/stty.before"
"$vel" &
echo \$! > "$work/pid"
wait \$! || true
stty -g > "$work/stty.after"
sleep 60
SCRIPT
chmod +x "$work/run.sh"
tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -s e2e "$work/run.sh"
i=0
until tmux -L "$sock" capture-pane -p -t e2e | grep -q "6.18.071.0"; do
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "no start screen" >&2; exit 1; }; sleep 0.1
done
kill -TERM "$(cat "$work/pid")"
i=0
until test -s "$work/stty.after"; do
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "program did not end" >&2; exit 1; }; sleep 0.1
done
[ "$(tmux -L "$sock" display -p -t e2e '#{alternate_on}')" = 0 ] || { echo "alternate screen left on" >&2; exit 1; }
cmp -s "$work/stty.before" "$work/stty.after" || { echo "terminal modes not restored" >&2; exit 1; }
echo "SIGTERM: terminal restored: ok"
