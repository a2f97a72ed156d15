#!/usr/bin/env bash
# Memory of the idle window: the proportional set size (Pss of /proc/PID/smaps_rollup) summed over the
# launcher's whole process tree (the launcher, the page's web process, the network process), beside
# WebKitGTK's MiniBrowser on about:blank started alike, both under Xvfb.
#   bench/pss.sh [BUILD_DIR] [PAIRS] [SETTLE]      (default: build, 5 pairs, 20 s)
# Each pair starts a fresh launcher then a fresh MiniBrowser, pinned alike to BENCH_CORES, lets each sit
# SETTLE seconds once its window shows (the launcher's offline check tries three times, the fonts and
# pictures load), reads the tree's Pss and ends it. Pss shares each page among the processes that map it,
# so the libraries both sides load count alike. Runs itself under xvfb-run when no display is set.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
pairs="${2:-5}"
settle="${3:-20}"
launcher="$build/src/shell/velmora-launcher"
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }
[ -x "$mini" ] || { echo "no MiniBrowser at $mini (Debian package libwebkit2gtk-4.1-0 ships it)" >&2; exit 1; }
source "$here/pairs.sh"
check_pairs "$pairs"

source "$here/window_start.sh" pss "$build" "$pairs" "$settle"

# Pss of the tree of $1 in MiB, then one "name MiB" line per process.
tree_pss() {
  local p kb
  for p in $(tree_of "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null) || continue
    [ -n "$kb" ] && echo "$(tr -d ' ' </proc/"$p"/comm) $kb"
  done | awk '{ by[$1] += $2; total += $2 } END {
    printf "%.1f\n", total / 1024; for (n in by) printf "%s %.1f\n", n, by[n] / 1024 }'
}

one() {  # one KEY TITLE COMMAND...: the tree's Pss in MiB to $work/KEY, its parts to $work/KEY.parts
  local key=$1 title=$2 pid
  shift 2
  taskset -c "$BENCH_CORES" "$@" >>"$work/$key.log" 2>&1 &
  pid=$!
  pids+=($pid)
  if ! wait_window $pid "$title" >/dev/null; then
    echo "$key: no window within a minute; this pair is left out" >&2
    tail -5 "$work/$key.log" >&2
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    return 1
  fi
  sleep "$settle"
  tree_pss $pid >"$work/$key.now"
  head -1 "$work/$key.now" >>"$work/$key"
  tail -n +2 "$work/$key.now" | sort >"$work/$key.parts"
  local tree
  tree=$(tree_of $pid)
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  # The next start must not meet this one's web processes (or its instance lock) on their way out.
  for _ in $(seq 100); do
    local alive=0 p
    for p in $tree; do [ -d /proc/"$p" ] && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
}

load_before=$(load_now)
for i in $(seq "$pairs"); do
  one ours "^Velmora Online$" "$launcher" || continue
  one base "" "$mini" about:blank || { sed -i '$d' "$work/ours"; continue; }
  echo "pair $i: launcher $(tail -1 "$work/ours") MiB, baseline $(tail -1 "$work/base") MiB" >&2
done
echo "machine: $(nproc) CPUs, both sides on cores $BENCH_CORES; load average $load_before before"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), display $DISPLAY (Xvfb, no GPU), $settle s idle"
report "Pss of the whole process tree, MiB, $pairs pairs" "$work/ours" "$work/base" "<= 1.0"
echo "  last launcher by process: $(awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}' "$work/ours.parts")"
echo "  last baseline by process: $(awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}' "$work/base.parts")"
