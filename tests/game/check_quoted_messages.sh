#!/usr/bin/env bash
# Runs the real program mub in every situation where a player meets one of its messages, and
# checks each line it prints on standard error against the table of docs/playing.md's "What the
# game says": every line printed must be one the table quotes ("…" standing for the part that varies),
# and every line the table quotes must be printed in one of these runs. The situations: no
# display named, a display that does not answer, SDL's X11 driver named without a display, a
# start in a folder without the game's data, a damaged picture, a folder in a picture's place,
# pictures packed by kvapack into an archive without one of them, a missing sound on a machine
# without a sound device, and on a display of its own (Xvfb) a second copy beside a first one that
# saves its configuration past a file-size limit of 0.
# Usage: check_quoted_messages.sh MUBGEN MUB KVAPACK SOURCE-DIR
set -euo pipefail
mubgen=$(realpath "$1")
mub=$(realpath "$2")
kvapack=$(realpath "$3")
source_dir=$(realpath "$4")

fail() {
  echo "check_quoted_messages: $*" >&2
  exit 1
}
for tool in Xvfb xdotool python3 import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done

source "$(dirname "$0")/mub_session.sh"

# Nothing of the caller's display or runtime folder reaches the runs; the leak checker's list of
# what it suppressed is the test build's, not the program's.
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET XDG_RUNTIME_DIR SDL_VIDEODRIVER AUDIODEV
export SDL_AUDIODRIVER=dummy LSAN_OPTIONS=${LSAN_OPTIONS:-}${LSAN_OPTIONS:+:}print_suppressions=0

"$mubgen" "$source_dir/content" "$work/game" >/dev/null || fail "mubgen failed"
mkdir "$work/empty"
printed=$work/printed  # every line printed, after the name of the run that printed it
: >"$printed"

# Keeps the standard error of a run ($2) under its name ($1).
keep() {
  while IFS= read -r line || [ -n "$line" ]; do printf '%s\t%s\n' "$1" "$line"; done <"$2" \
    >>"$printed"
}

# Checks that the run $1 printed the line $2 exactly.
said() {
  grep -qxF -- "$(printf '%s\t%s' "$1" "$2")" "$printed" ||
    fail "$1: '$2' was not printed:
$(grep -F -- "$1	" "$printed" || true)"
}

# Checks that the run $1 printed no line holding $2.
not_said() {
  if grep -F -- "$1	" "$printed" | grep -qF -- "$2"; then
    fail "$1: '$2' was printed:
$(grep -F -- "$1	" "$printed")"
  fi
}

# Runs mub once to its end in folder $3: name $1, the status it must end with $2, then the
# environment.
run_once() {
  local name=$1 want=$2 folder=$3
  shift 3
  local status=0
  (cd "$folder" && env "$@" timeout 120 "$mub") >/dev/null 2>"$work/stderr" || status=$?
  keep "$name" "$work/stderr"
  ((status == want)) || fail "$name: mub exited with status $status, not $want:
$(cat "$work/stderr")"
}

display=97
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
run_once "no display" 255 "$work/empty"
said "no display" "platform: no display: DISPLAY is not set; no window can be made (SDL_VIDEODRIVER=dummy runs without one)"
said "no display" "mub: 起動できませんでした: ディスプレイがありません（ウインドウを作れません）"
run_once "a display without a server" 255 "$work/empty" DISPLAY=":$display"
said "a display without a server" "platform: no display: the display :$display cannot be opened; no window can be made (SDL_VIDEODRIVER=dummy runs without one)"
run_once "the X11 driver named" 255 "$work/empty" SDL_VIDEODRIVER=x11

run_once "a folder without the data" 1 "$work/empty" SDL_VIDEODRIVER=dummy
said "a folder without the data" "mub: 読込に失敗しました: image/txt.bmp"
said "a folder without the data" "mub: ファイルがありません"
said "a folder without the data" "mub: データ（data/, image/, sound/, replay/）を探したフォルダ: $work/empty"

cp -r "$work/game" "$work/damaged"
echo "not a picture" >"$work/damaged/image/player.bmp"
run_once "a damaged picture" 1 "$work/damaged" SDL_VIDEODRIVER=dummy
said "a damaged picture" "mub: 読込に失敗しました: image/player.bmp"
said "a damaged picture" "mub: ファイルが壊れているか、ゲームの読める形式ではありません"
said "a damaged picture" "mub: データ（data/, image/, sound/, replay/）を探したフォルダ: $work/damaged"
# The data is there: making it again is no advice for a damaged file.
not_said "a damaged picture" "scripts/run"

# A file that cannot be read says the system's reason: here a folder in the file's place (root
# reads a file whatever its permissions, so they would show nothing to a test run as root).
cp -r "$work/game" "$work/unreadable"
rm "$work/unreadable/image/player.bmp"
mkdir "$work/unreadable/image/player.bmp"
run_once "a folder in a picture's place" 1 "$work/unreadable" SDL_VIDEODRIVER=dummy
said "a folder in a picture's place" "mub: 読込に失敗しました: image/player.bmp"
said "a folder in a picture's place" "mub: ファイルを読めません: Is a directory"
not_said "a folder in a picture's place" "scripts/run"

# The pictures from an archive that lacks one: the engine does not look in the folder then.
cp -r "$work/game" "$work/archived"
rm "$work/archived/image/player.bmp"
"$kvapack" pack "$work/archived/image" >/dev/null || fail "kvapack failed"
rm -r "$work/archived/image"
run_once "an archive without a picture" 1 "$work/archived" SDL_VIDEODRIVER=dummy
said "an archive without a picture" "mub: 読込に失敗しました: image/player.bmp"
said "an archive without a picture" "mub: image.kva に見つからないか、壊れています"
not_said "an archive without a picture" "scripts/run"

# Waits until the file $2 holds a line matching $3, while the game runs: name $1; up to 60 s.
wait_for_line() {
  local ticks
  for ((ticks = 0; ticks < 600; ++ticks)); do
    grep -q -- "$3" "$2" && return
    kill -0 "$game_pid" 2>/dev/null || fail "$1: mub ended by itself:
$(cat "$2")"
    sleep 0.1
  done
  fail "$1: no line '$3' within 60 s:
$(cat "$2")"
}

# A sound that is missing, on a machine whose sound device ALSA does not know: the game plays.
cp -r "$work/game" "$work/silent"
rm "$work/silent/sound/e3.ogg"
(cd "$work/silent" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa AUDIODEV=mub_test_no_such_device \
  exec "$mub" 2>"$work/silent.stderr") &
game_pid=$!
wait_for_line "no sound" "$work/silent.stderr" "e3.ogg"
wait_for_line "no sound" "$work/silent.stderr" "^platform: no sound device"
close_game "no sound" "$work/silent.stderr"
keep "no sound" "$work/silent.stderr"
said "no sound" "mub: sound/e3.ogg を読み込めませんでした（この音なしで続けます）"

# On a display of its own: a first copy that may write no byte to a file, and a second copy.
start_server
# The X11 and D-Bus libraries keep memory of their own to the end.
export SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0
# Standard error goes through a pipe, which the file-size limit does not stop.
mkfifo "$work/first.fifo"
cat "$work/first.fifo" >"$work/first.stderr" &
reader_pid=$!
(cd "$work/game" && ulimit -f 0 && exec "$mub" 2>"$work/first.fifo") &
game_pid=$!
window=""
for ((ticks = 0; ticks < 600; ++ticks)); do  # up to 60 s for its window
  kill -0 "$game_pid" 2>/dev/null || fail "the first mub ended by itself:
$(cat "$work/first.stderr")"
  window=$(xdotool search --name '^mub ver1\.02$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the window of mub did not appear within 60 s"
wait_for_line "a display of its own" "$work/first.stderr" "^platform: window pictures are shown"
# The brightness (0 to 1) of a part of the window's picture: width, height, left, top.
brightness() {
  local value
  value=$(import -window "$window" png:- 2>/dev/null |
    convert png:- -crop "$1x$2+$3+$4" +repage -format '%[fx:mean]' info: 2>/dev/null || true)
  echo "${value:-0}"
}

# Waits up to 60 s until the part of the window given by $2-$5 is brighter than $6 (a loaded
# machine may run the game far below its pace): what is waited for is $1.
wait_for_picture() {
  local ticks
  for ((ticks = 0; ticks < 120; ++ticks)); do
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)" \
      "$(brightness "$2" "$3" "$4" "$5")" "$6" && return
    sleep 0.5
  done
  fail "$1 was not shown within 60 s"
}

# The title is drawn from the first frame of the game's loop on: until then the window is black.
wait_for_picture "the title" 640 480 0 0 0.02

run_once "a second copy" 255 "$work/game"
said "a second copy" "mub: 起動できませんでした: mub はもう動いています"

# C held opens the configuration from the title after 60 frames: it is held until the screen's
# heading "CONFIG" shows where the title is black. Then Space jumps to OK, and Space on OK saves,
# which the file-size limit refuses; Space is pressed until the game says so, each press held for
# several frames.
timeout 10 xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
xdotool keydown c
wait_for_picture "the configuration screen" 144 32 64 4 0.05
xdotool keyup c
for ((presses = 0; presses < 20; ++presses)); do
  grep -q "を保存できませんでした" "$work/first.stderr" && break
  xdotool keydown space sleep 0.3 keyup space sleep 1
done
wait_for_line "a display of its own" "$work/first.stderr" "を保存できませんでした"
close_game "a display of its own" "$work/first.stderr"
wait "$reader_pid" || true
reader_pid=""
keep "a display of its own" "$work/first.stderr"
grep -qF "$(printf 'a display of its own\tmub: data/config.dat を保存できませんでした: ')" \
  "$printed" || fail "the failed save did not name data/config.dat"
[ ! -e "$work/game/data/config.dat" ] || fail "a configuration file was written past the limit"

# Every line printed is quoted in the page's table, and every line quoted there was printed
# here, but the start failure that none of these situations makes, which must then be the
# program's own text.
cat "$printed"
python3 - "$source_dir/docs/playing.md" "$printed" "$source_dir/game/game_entry.cpp" <<'EOF'
import re, sys

page, printed, entry = sys.argv[1:]
table, inside = [], False
for line in open(page, encoding='utf-8'):
    if line.startswith('## '):
        inside = line.strip() == '## What the game says'
    elif inside:
        m = re.match(r'\| `([^`]*)` \|', line)
        if m:
            table.append(m.group(1))
if not table:
    sys.exit(f'{page} has no table of messages under "## What the game says"')
patterns = {q: re.compile('.*'.join(re.escape(part) for part in q.split('…'))) for q in table}
seen, faults = set(), []
for row in open(printed, encoding='utf-8', errors='replace'):
    run, _, text = row.rstrip('\n').partition('\t')
    quoted = [q for q, p in patterns.items() if p.fullmatch(text)]
    if not quoted:
        faults.append(f'{run}: printed "{text}", which {page} does not quote')
    seen.update(quoted)
unprovoked = 'mub: 起動できませんでした'
source = open(entry, encoding='utf-8').read()
for q in table:
    if q in seen:
        continue
    if q == unprovoked and f'u8"{q}\\n"' in source:
        continue
    faults.append(f'{page} quotes "{q}", which no run printed')
for fault in faults:
    print(fault)
if faults:
    sys.exit(1)
print(f'{len(table)} quoted lines, each printed as quoted')
EOF
