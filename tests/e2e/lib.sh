# Shared by the end-to-end scripts: a private tmux server with one 80 x 25
# pane, and waiting for what it shows. Source it after setting `name`.
work=$(mktemp -d)
sock="vel-e2e-$name-$$"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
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
