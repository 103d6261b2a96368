# shellcheck shell=bash
# Sourced by the tests that run the real mub in the background; the sourcing script defines
# fail(). It makes the work folder $work, removed at exit together with whatever still runs there
# (the game $game_pid, its X server $server_pid, a reader of its standard error $reader_pid), and
# gives the X server and the close by SIGTERM that such tests share.
work=$(mktemp -d)
work=$(realpath "$work")
game_pid=""
server_pid=""
reader_pid=""
cleanup() {
  if [ -n "$game_pid" ]; then
    kill -KILL "$game_pid" 2>/dev/null || true
    wait "$game_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$reader_pid" ]; then
    kill -TERM "$reader_pid" 2>/dev/null || true
    wait "$reader_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on a free display and exports DISPLAY. Servers started at once by parallel tests can
# race for one display, and the loser exits: it is started again, a few times.
start_server() {
  local attempt waited
  for attempt in 1 2 3 4 5; do
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
      >/dev/null 2>&1 &
    server_pid=$!
    # The number ends with a new line; wait up to 60 seconds for it, whatever the load.
    for ((waited = 0; waited < 600; ++waited)); do
      [ "$(wc -l <"$work/display")" -ge 1 ] && break
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$(wc -l <"$work/display")" -ge 1 ]; then
      export DISPLAY=":$(head -n 1 "$work/display")"
      return
    fi
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
  fail "Xvfb did not start"
}

# True once the game has SDL's SIGTERM handler in place: a SIGTERM before it ends the game at
# once instead of closing it as a window close does.
term_handler_installed() {
  local caught
  caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$game_pid/status" 2>/dev/null || echo 0)
  (((0x${caught:-0} >> 14) & 1))
}

# Closes the game with SIGTERM, as a window close, once its handler is in place (up to 60 s): it
# must end with status 0. $1 names the run in a failure, $2 is the file of its standard error.
close_game() {
  local ticks
  for ((ticks = 0; ticks < 600; ++ticks)); do
    term_handler_installed && break
    sleep 0.1
  done
  kill -TERM "$game_pid"
  for ((ticks = 0; ticks < 600; ++ticks)); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$game_pid" 2>/dev/null && fail "$1: SIGTERM did not close mub within 60 s"
  local status=0
  wait "$game_pid" || status=$?
  game_pid=""
  ((status == 0)) || fail "$1: mub exited with status $status after SIGTERM:
$(cat "$2")"
}
