# The start-up the window benchmarks share, sourced by them with the arguments to run again with:
#   source "$here/window_start.sh" NAME ARGS...
# With no display it runs the calling script again under xvfb-run (GL is then software, as on machines
# without a GPU). Otherwise it gives the script a private work folder ($work, removed on exit, with the
# processes listed in `pids` stopped), private XDG folders, a launcher that finds nobody on its patch, feed
# and report addresses, and a window manager; and the helpers below.
# shellcheck shell=bash
bench_name=$1
shift
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$@"
fi

export NO_AT_BRIDGE=1
work="$(mktemp -d "${TMPDIR:-/tmp}/vl-$bench_name-XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
       XDG_CONFIG_HOME="$work/config" HOME="$work/home" TMPDIR="$work/tmp"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Offline: nothing listens on the patch, feed or report addresses (a port just freed by the system).
port=$(free_port)
export VL_PATCH_URL="http://127.0.0.1:$port/" VL_FEED_URL="http://127.0.0.1:$port/feed" \
       VL_REPORT_URL="http://127.0.0.1:$port" VL_GAME_DIR="$work/game" VL_NO_SELF_UPDATE=1
mkdir -p "$VL_GAME_DIR"

openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# The process tree of $1: the process and every descendant alive now.
tree_of() {
  local all=("$1") i=0 kids
  while ((i < ${#all[@]})); do
    kids=$(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null || true)
    for k in $kids; do all+=("$k"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
hz=$(getconf CLK_TCK)

window_of() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1; }
# The first visible window of process $1 whose name matches $2, within a minute.
wait_window() {
  local w
  for _ in $(seq 600); do
    w=$(window_of "$1" "$2")
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
