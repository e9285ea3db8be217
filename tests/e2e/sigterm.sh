#!/bin/sh
# A workbench ended by SIGTERM gives the terminal back.
set -eu
vel="$1"
name=term
. "$(dirname "$0")/lib.sh"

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
start_pane "$work/run.sh"

wait_for "the start screen" screen_has "6.18.071.0"
kill -TERM "$(cat "$work/pid")"
wait_for "the program to end" test -s "$work/stty.after"
[ "$(pane_alternate)" = 0 ] || fail "alternate screen left on"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored"
echo "SIGTERM: terminal restored: ok"
