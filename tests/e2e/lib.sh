# Shared by the end-to-end scripts: a private tmux server with one 80 x 25
# pane, and waiting for what it shows. Source it after setting `name`.
work=$(mktemp -d)
base_sock="vel-e2e-$name-$$"
sock="$base_sock"
runs=0
cleanup() {
  i=0
  while [ "$i" -le "$runs" ]; do
    tmux -L "$base_sock-$i" kill-server 2>/dev/null || true
    i=$((i + 1))
  done
  tmux -L "$base_sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_pane <script>: runs the script in a new 80 x 25 pane.
start_pane() { tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -s e2e "$1"; }
pane_text() { tmux -L "$sock" capture-pane -p -t e2e; }
pane_alternate() { tmux -L "$sock" display -p -t e2e '#{alternate_on}'; }
screen_has() { pane_text | grep -q -- "$1"; }
fail() { echo "$*" >&2; pane_text >&2; exit 1; }

# wait_for <description> <command...>: up to 10 seconds.
wait_for() {
  what="$1"; shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ "$i" -le 100 ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# run_program <columns> <rows> <command>: the shell command in a fresh pane of
# that size on a tmux server of its own (the previous run's is ended). Its
# exit status goes to $work/status; the pane stays a minute after it, so that
# its last screen can be read.
run_program() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  sock="$base_sock-$runs"
  rm -f "$work/status"
  cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
$3
echo \$? > "$work/status"
sleep 60
SCRIPT
  chmod +x "$work/run.sh"
  tmux -L "$sock" -f /dev/null new-session -d -x "$1" -y "$2" -s e2e "$work/run.sh"
}

# expect_exit <status>: waits for the program of the last run to end with that status.
expect_exit() {
  wait_for "the program to end" test -s "$work/status"
  [ "$(cat "$work/status")" = "$1" ] || fail "exit status $(cat "$work/status"), expected $1"
}
