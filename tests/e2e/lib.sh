# Shared by the end-to-end scripts: run inside xvfb-run with a 1920x1080x24 screen.
#   LAUNCHER, HOST, OUT are set by the script from its arguments.
set -euo pipefail
# Every background job runs as a process group of its own, so ending a job's group also ends what it started
# (the web view's helper processes, which can outlive a launcher that was killed or is ending).
set -m
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

export NO_AT_BRIDGE=1
WORK=$(mktemp -d)
mkdir -p "$OUT"
# A world of its own: the runtime folder keeps this run's single-instance lock away from any launcher the
# developer has open; home, data, config and cache folders keep every file the launcher, WebKit and the
# window manager write inside the run; the temporary folder and a session bus address where no bus
# listens keep the developer's session (and its keyring) out of reach.
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
  XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state" TMPDIR="$WORK/tmp"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$TMPDIR"
export VL_GAME_DIR="$WORK/game"
mkdir -p "$VL_GAME_DIR"
unset VL_DEVTOOLS_PORT LOCALAPPDATA

PIDS=()
FAILURES=0

# Ends each job's whole process group and waits until none of its processes is left (killing what is still
# there after 10 s), so nothing a launcher started writes into the run's folders once they are removed.
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -- -"$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do
    wait_until 10 group_gone "$p" || kill -KILL -- -"$p" 2>/dev/null || true
    wait_until 10 group_gone "$p" || echo "note: processes of group $p outlived the run" >&2
  done
  rm -rf "$WORK" 2>/dev/null || true
}
group_gone() { ! kill -0 -- -"$1" 2>/dev/null; }
trap cleanup EXIT

# What a test that gives up leaves in OUT for a look afterwards: the log it names (a file in WORK) and a
# picture of the screen.
keep_evidence() {
  cp "$WORK/$1" "$OUT/$1" 2>/dev/null || true
  import -window root "$OUT/at-failure.png" 2>/dev/null || true
}

fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1: got [$2], want [$3]"; fi
}
check_match() {  # check_match DESCRIPTION ACTUAL REGEX
  if [[ "$2" =~ $3 ]]; then pass "$1"; else fail "$1: got [$2], want /$3/"; fi
}
finish() {
  if ((FAILURES)); then echo "$FAILURES check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}

# The window manager, started again if it ends before it has taken the screen (the server is run with
# -noreset, so a client leaving cannot close the display under it, but a slow start should not end a run).
start_wm() {
  local wm try
  for try in 1 2 3; do
    openbox >"$WORK/openbox.log" 2>&1 &
    wm=$!
    PIDS+=($wm)
    for _ in $(seq 300); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.1
    done
    echo "openbox did not start (try $try):" >&2
    cat "$WORK/openbox.log" >&2
    kill "$wm" 2>/dev/null || true
  done
  exit 1
}

# wait_until SECONDS COMMAND...: polls every 0.1 s.
wait_until() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The visible top-level window of a process whose title is exactly $2.
window_of() { xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | head -1; }
has_window() { [[ -n "$(window_of "$1" "$2")" ]]; }

geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}'; }
map_state() { xwininfo -id "$1" | awk '/Map State/{print $3}'; }
is_viewable() { [[ "$(map_state "$1")" == IsViewable ]]; }
is_unmapped() { [[ "$(map_state "$1")" != IsViewable ]]; }
active_window() { xdotool getactivewindow 2>/dev/null || true; }
is_active() { [[ "$(active_window)" == "$1" ]]; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# Number of distinct colours in the window's rectangle of a screenshot: a blank window has one.
colours_in() {  # colours_in PNG GEOMETRY
  convert "$1" -crop "$2" +repage -format %k info:
}

# Waits for a condition up to SECONDS of wall time (for conditions that take a while per try, such as reading
# the page).
within() {
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts a server that prints "listening HOST:PORT" as its first line; sets its address in the variable named
# by the first argument ("http://HOST:PORT"). start_server VAR LOG COMMAND...
start_server() {
  local var=$1 log=$2
  shift 2
  "$@" >"$log" 2>&1 &
  PIDS+=($!)
  within 60 grep -q '^listening' "$log" || { cat "$log" >&2; exit 1; }
  printf -v "$var" 'http://%s' "$(sed -n 's/^listening //p' "$log" | head -1)"
}

# The launcher's window with its page readable through the inspector: sets APP (its process), W (its window)
# and DEVTOOLS (the inspector's port). open_launcher LAUNCHER LOG [ARGS...]; answers false when either never
# comes.
open_launcher() {
  local launcher=$1 log=$2
  shift 2
  DEVTOOLS=$(free_port)
  VL_DEVTOOLS_PORT=$DEVTOOLS "$launcher" "$@" >"$log" 2>&1 &
  APP=$!
  PIDS+=($APP)
  within 60 has_window $APP "Velmora Online" || return 1
  W=$(window_of $APP "Velmora Online")
  within 60 page_has "text('body')"
}

# Reading the page of the launcher on $DEVTOOLS: `page EXPRESSION` prints its value (see page_read.mjs for
# centre, text and all).
page() { node --experimental-websocket "$E2E_DIR/page_read.mjs" "$DEVTOOLS" "$1" 2>/dev/null; }
page_is() { [[ "$(page "$1")" == "$2" ]]; }
page_has() { local v; v=$(page "$1") && [[ -n "$v" && "$v" != null ]]; }
phase() { page "text('.bottombar') === null ? null : document.querySelector('.bottombar').dataset.phase"; }
phase_is() { [[ "$(phase)" == "$1" ]]; }
# The player brings the launcher's window $W to the front (launching a game may have minimised it).
bring_up() {
  is_active "$W" && return 0
  xdotool windowactivate "$W" >/dev/null 2>&1 || true
  within 10 is_active "$W" || true
}
# Clicks the middle of the first shown element matching SELECTOR (and holding TEXT), as a person would.
click() {
  local at
  at=$(page "centre('$1'${2:+, '$2'})")
  [[ "$at" =~ ^-?[0-9]+\ -?[0-9]+$ ]] || { fail "nothing to click at $1 ${2:-}"; return 1; }
  bring_up
  # shellcheck disable=SC2086
  xdotool mousemove --window "$W" $at click 1
}
# A screenshot of the launcher's window alone in $OUT, named after what it shows.
shot() { import -window root "$WORK/screen.png" && convert "$WORK/screen.png" -crop "$(geometry "$W")" +repage "$OUT/$1.png"; }

# No run looks up or reaches an address outside the machine: the launcher's own addresses (patch server, site
# feed, reports) point at a loopback port held bound but never listening, where every connection is refused
# at once. Scripts with a stand-in web service point them at it instead.
python3 -c 'import signal, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
signal.pause()' >"$WORK/closed-port" &
PIDS+=($!)
within 30 grep -q '[0-9]' "$WORK/closed-port" || { echo "no loopback port could be held" >&2; exit 1; }
CLOSED_URL="http://127.0.0.1:$(cat "$WORK/closed-port")"
export VL_PATCH_URL="$CLOSED_URL/live/" VL_FEED_URL="$CLOSED_URL/api/launcher" VL_REPORT_URL="$CLOSED_URL/api/launcher"
