#!/usr/bin/env bash
# What the launcher costs while nobody uses it: the CPU time of its whole process tree (the launcher and
# the web view's own processes) over a window of seconds under Xvfb, shown and then minimised, beside the
# same web engine showing an empty page as the baseline.
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS]      (default: build, 20 s)
# Runs itself under xvfb-run when no display is set; software compositing, as on machines without a GPU.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
secs="${2:-20}"
launcher="$build/src/shell/velmora-launcher"
# The baseline: WebKitGTK's own small browser on an empty page, the same engine with nothing to draw.
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$build" "$secs"
fi

export NO_AT_BRIDGE=1
work="$(mktemp -d "${TMPDIR:-/tmp}/vl-idle-XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME"
# Offline: nothing listens on the patch, feed or report addresses (a port just freed by the system).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export VL_PATCH_URL="http://127.0.0.1:$port/" VL_FEED_URL="http://127.0.0.1:$port/feed" \
       VL_REPORT_URL="http://127.0.0.1:$port" VL_GAME_DIR="$work/game" VL_NO_SELF_UPDATE=1
mkdir -p "$VL_GAME_DIR"

openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Clock ticks of CPU (user + system) used so far by a process and every descendant alive now.
tree_ticks() {
  local all=("$1") i=0 kids
  while ((i < ${#all[@]})); do
    kids=$(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null || true)
    for k in $kids; do all+=("$k"); done
    i=$((i + 1))
  done
  local sum=0 p f
  for p in "${all[@]}"; do
    f=$(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $f
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}
hz=$(getconf CLK_TCK)

# Percent of one core used by the tree of $1 over $secs seconds.
measure() {
  local a b
  a=$(tree_ticks "$1")
  sleep "$secs"
  b=$(tree_ticks "$1")
  awk -v d=$((b - a)) -v hz="$hz" -v s="$secs" 'BEGIN { printf "%.1f", 100 * d / hz / s }'
}

window_of() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1; }
wait_window() {
  for _ in $(seq 300); do
    w=$(window_of "$1" "$2")
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

run_case() {  # run_case LABEL TITLE COMMAND...
  local label=$1 title=$2
  shift 2
  "$@" >"$work/$label.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  local w
  w=$(wait_window $pid "$title") || { echo "$label: no window"; cat "$work/$label.log" >&2; return 1; }
  sleep 5  # start-up work (the offline check, fonts) is not idle time
  local shown minimised
  shown=$(measure $pid)
  xdotool windowminimize "$w"
  sleep 2
  minimised=$(measure $pid)
  echo "$label: shown ${shown}% of one core, minimised ${minimised}% ($secs s each)"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); load $(cut -d' ' -f1-3 /proc/loadavg)"
run_case launcher "^Velmora Online$" "$launcher"
if [ -x "$mini" ]; then
  run_case "MiniBrowser on about:blank (baseline)" "" "$mini" about:blank
fi
