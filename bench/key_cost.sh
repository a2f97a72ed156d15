#!/usr/bin/env bash
# What one typed key costs: the CPU time of the launcher's whole process tree (the launcher and the web
# view's own processes) spent on a burst of keys typed into the log-in card's account field of the real
# window, beside WebKitGTK's MiniBrowser showing a page with one plain input, both under Xvfb.
#   bench/key_cost.sh [BUILD_DIR] [PAIRS] [KEYS]      (default: build, 7 pairs, 30 keys)
# The two are measured in turns (launcher, baseline, launcher, baseline, ...), each turn on a window of
# its own length: first idle, then while the keys are typed 20 ms apart and the page catches up. A key
# costs the turn's CPU time less the idle time, over the keys that arrived in the field by the end of the
# turn (keys still queued then are reported). Runs itself under xvfb-run when no display is set: GL is then software, the launcher draws its
# page without acceleration, and the baseline is told to draw without it too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
pairs="${2:-7}"
keys="${3:-30}"
launcher="$build/src/shell/velmora-launcher"
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
reader="$root/tests/e2e/page_read.mjs"
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }
[ -x "$mini" ] || { echo "no MiniBrowser at $mini (Debian package libwebkit2gtk-4.1-0 ships it)" >&2; exit 1; }
((keys <= 32)) || { echo "at most 32 keys: the account field holds 32 characters" >&2; exit 1; }

source "$here/window_start.sh" keys "$build" "$pairs" "$keys"

# Clock ticks of CPU (user + system) used so far by the process $1 and every descendant alive now.
tree_ticks() {
  local total=0 f p
  for p in $(tree_of "$1"); do
    f=$(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $f
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

page() { node --experimental-websocket "$reader" "$1" "$2" 2>/dev/null; }
within() {  # within SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
page_is() { [[ "$(page "$1" "$2")" == "$3" ]]; }
page_has() { local v; v=$(page "$1" "$2") && [[ -n "$v" && "$v" != null ]]; }

# The launcher, reading its page through the inspector; its account field is clicked where it is.
ldev=$(free_port)
VL_DEVTOOLS_PORT=$ldev "$launcher" >"$work/launcher.log" 2>&1 &
lpid=$!
pids+=($lpid)
lwin=$(wait_window $lpid "^Velmora Online$") || { echo "the launcher showed no window" >&2; cat "$work/launcher.log" >&2; exit 1; }
lfield='.login-card input[autocomplete="username"]'
within 90 page_has "$ldev" "centre('$lfield')" || { echo "the launcher's page has no account field" >&2; exit 1; }

# The baseline: one plain input on an otherwise empty page; a press anywhere puts the caret in it. The same
# inspector reads it.
cat >"$work/input.html" <<'EOF'
<!doctype html><meta charset="utf-8"><title>keys</title>
<style>body{margin:40px;font:14px sans-serif}input{width:300px;height:36px;font:inherit}</style>
<input id="f" maxlength="64" autocomplete="off" spellcheck="false">
<script>document.addEventListener('mousedown',function(e){if(e.target!==f){e.preventDefault();f.focus()}});</script>
EOF
bdev=$(free_port)
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$bdev" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  "$mini" --enable-developer-extras=true "file://$work/input.html" >"$work/baseline.log" 2>&1 &
bpid=$!
pids+=($bpid)
bwin=$(wait_window $bpid "MiniBrowser") || { echo "MiniBrowser showed no window" >&2; cat "$work/baseline.log" >&2; exit 1; }
within 60 page_is "$bdev" "document.readyState" complete || { echo "MiniBrowser's page is not readable" >&2; exit 1; }
bfield='#f'

# Let both finish starting (the launcher's offline check tries three times, fonts and pictures load).
sleep 20

text=$(head -c "$keys" <<<"abcdefghijklmnopqrstuvwxyz0123456789")
settle=4
span=$(awk -v k="$keys" -v s="$settle" 'BEGIN { printf "%.2f", k * 0.02 + s }')

# One turn: WINDOW PID PORT FIELD -> prints the CPU milliseconds per key, or "lost" when keys went missing.
turn() {
  local win=$1 pid=$2 dev=$3 field=$4 at t0 t1 t2 t3 got
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  at=$(page "$dev" "centre('$field')")
  # shellcheck disable=SC2086
  xdotool mousemove --window "$win" $at click 1
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a BackSpace
  sleep 1
  t0=$(tree_ticks "$pid")
  sleep "$span"
  t1=$(tree_ticks "$pid")
  local start=$EPOCHREALTIME
  t2=$(tree_ticks "$pid")
  xdotool type --delay 20 "$text"
  sleep "$(awk -v s="$span" -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { r = s - (b - a); if (r < 0) r = 0; printf "%.3f", r }')"
  t3=$(tree_ticks "$pid")
  got=$(page "$dev" "document.querySelector('$field').value")
  # Keys still queued when the window closes are not in its CPU time: the cost is over the keys that arrived.
  if [[ "$got" != "$text" ]]; then
    echo "  only ${#got} of $keys keys in the field at the end of the turn" >&2
    ((${#got} > 0)) || { echo lost; return; }
  fi
  awk -v busy=$((t3 - t2)) -v idle=$((t1 - t0)) -v hz="$hz" -v k="${#got}" 'BEGIN { printf "%.2f", 1000 * (busy - idle) / hz / k }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ours=()
base=()
for i in $(seq "$pairs"); do
  ours+=("$(turn "$lwin" $lpid "$ldev" "$lfield")")
  base+=("$(turn "$bwin" $bpid "$bdev" "$bfield")")
  echo "pair $i: launcher ${ours[-1]} ms, baseline ${base[-1]} ms" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Median and spread (lowest and highest) of the numbers given; turns that lost keys are counted apart.
stats() {
  printf '%s\n' "$@" | grep -v lost | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "- - - 0"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f %.2f %.2f %d\n", m, v[1], v[NR], NR
    }'
}
read -r om olo ohi on <<<"$(stats "${ours[@]}")"
read -r bm blo bhi bn <<<"$(stats "${base[@]}")"

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average: $load_before before, $load_after after"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), display $DISPLAY (Xvfb), no GPU"
echo "$pairs pairs, launcher and baseline in turns; each turn $keys keys typed 20 ms apart, ${span} s window"
echo "CPU time per key of the whole process tree, less its idle time over the same span (tick $((1000 / hz)) ms):"
printf '%-44s %8s %18s %6s\n' "" median "spread (min-max)" turns
printf '%-44s %6s ms %8s-%-6s ms %6s\n' "launcher: log-in card's account field" "$om" "$olo" "$ohi" "$on/$pairs"
printf '%-44s %6s ms %8s-%-6s ms %6s\n' "baseline: MiniBrowser, one plain input" "$bm" "$blo" "$bhi" "$bn/$pairs"
ratio=$(awk -v a="$om" -v b="$bm" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-"; else printf "%.2f", a / b }')
echo "ratio launcher / baseline (medians): ${ratio}x   (goal: at most 2x)"
lost=$(printf '%s\n' "${ours[@]}" "${base[@]}" | grep -c lost || true)
((lost == 0)) || echo "turns where no key arrived: $lost"
