#!/usr/bin/env bash
# What the launcher costs while nobody uses it: the CPU time of its whole process tree (the launcher and
# the web view's own processes) over a window of seconds under Xvfb, shown and then minimised, beside the
# same web engine showing an empty page as the baseline. The two are run in turns, RUNS windows of each (a
# fresh process each time), and the medians are reported with the spread and the load average, since one
# window on a shared machine says little.
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]      (default: build, 20 s, 5 runs)
# Runs itself under xvfb-run when no display is set: GL is then software, as on machines without a GPU
# or with a blocked driver, and the launcher draws its page without acceleration (the baseline keeps the
# engine's default). Each process's share is listed under its own name: the launcher (window, bridge and
# its own threads), the page's web process and the network process.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
secs="${2:-20}"
runs="${3:-5}"
launcher="$build/src/shell/velmora-launcher"
# The baselines: WebKitGTK's own small browser on an empty page, the same engine with nothing to draw, and
# on a page that only shows a seconds clock, the least a page that shows the time as the launcher does can do.
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
clock_page="file://$here/clock_page.html"
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }

source "$here/window_start.sh" idle "$build" "$secs" "$runs"

# One line per process of the tree: pid, name, clock ticks of CPU (user + system) used so far.
tree_ticks() {
  local p f
  for p in $(tree_of "$1"); do
    f=$(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $f
    echo "$p $(cat /proc/"$p"/comm 2>/dev/null | tr -d ' ') $((${12} + ${13}))"
  done
}

# Percent of one core used by the tree of $1 over $secs seconds: the total on the first line, then one
# line per kind of process (processes that started or ended inside the window count for the part seen).
measure() {
  tree_ticks "$1" | sort >"$work/before"
  sleep "$secs"
  tree_ticks "$1" | sort >"$work/after"
  join -a 2 "$work/before" "$work/after" | awk -v hz="$hz" -v s="$secs" '
    { d = NF == 5 ? $5 - $3 : $3; name = NF == 5 ? $4 : $2; by[name] += d; total += d }
    END {
      printf "%.2f\n", 100 * total / hz / s
      for (n in by) printf "%s %.2f\n", n, 100 * by[n] / hz / s
    }'
}

# The launcher's processes under their own names: the launcher itself (window, bridge, its own threads),
# the page's web process and the network process.
parts() {
  tail -n +2 | sort | awk '{ printf "%s%s %s%%", (NR > 1 ? ", " : ""), $1, $2 }'
}

run_case() {  # run_case KEY SETTLE TITLE COMMAND...
  local key=$1 settle=$2 title=$3
  shift 3
  "$@" >"$work/$key.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  local w
  w=$(wait_window $pid "$title") || { echo "$key: no window"; cat "$work/$key.log" >&2; return 1; }
  sleep "$settle"
  measure $pid >"$work/$key.shown"
  xdotool windowminimize "$w"
  sleep 2
  measure $pid >"$work/$key.minimised"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}

ratio() {  # ratio A B: A / B, or "-" when B is under the resolution of the count
  awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0.05) print "-"; else printf "%.1fx", a / b }'
}

# Median, lowest and highest of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "- - -"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The launcher is measured once its start-up is over: the offline check tries three times before it
# settles, and the fonts and pictures load. Each run starts a fresh launcher and a fresh baseline.
for i in $(seq "$runs"); do
  run_case "launcher$i" 20 "^Velmora Online$" "$launcher"
  [ -x "$mini" ] && run_case "baseline$i" 5 "" "$mini" about:blank
  [ -x "$mini" ] && run_case "clock$i" 5 "" "$mini" "$clock_page"
  echo "run $i: launcher $(head -1 "$work/launcher$i.shown")% shown, $(head -1 "$work/launcher$i.minimised")% minimised;" \
    "baseline $(head -1 "$work/baseline$i.shown" 2>/dev/null || echo -)% shown," \
    "clock page $(head -1 "$work/clock$i.shown" 2>/dev/null || echo -)% shown" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
col() { for i in $(seq "$runs"); do head -1 "$work/$1$i.$2" 2>/dev/null || true; done | summary; }
read -r ls_m ls_lo ls_hi <<<"$(col launcher shown)"
read -r lm_m lm_lo lm_hi <<<"$(col launcher minimised)"
read -r bs_m bs_lo bs_hi <<<"$(col baseline shown)"
read -r bm_m bm_lo bm_hi <<<"$(col baseline minimised)"
read -r cs_m cs_lo cs_hi <<<"$(col clock shown)"
read -r cm_m cm_lo cm_hi <<<"$(col clock minimised)"

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average: $load_before before, $load_after after"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), display $DISPLAY (Xvfb), $secs s per window, $runs runs of each in turns"
echo "percentages are of one core: median (lowest-highest)"
printf '%-36s %20s %20s\n' "" shown minimised
printf '%-36s %7s%% (%s-%s) %7s%% (%s-%s)\n' "launcher (whole process tree)" "$ls_m" "$ls_lo" "$ls_hi" "$lm_m" "$lm_lo" "$lm_hi"
echo "  last run shown:     $(parts <"$work/launcher$runs.shown")"
echo "  last run minimised: $(parts <"$work/launcher$runs.minimised")"
if [ -x "$mini" ]; then
  printf '%-36s %7s%% (%s-%s) %7s%% (%s-%s)\n' "baseline: MiniBrowser, about:blank" "$bs_m" "$bs_lo" "$bs_hi" "$bm_m" "$bm_lo" "$bm_hi"
  printf '%-36s %7s%% (%s-%s) %7s%% (%s-%s)\n' "baseline: MiniBrowser, seconds clock" "$cs_m" "$cs_lo" "$cs_hi" "$cm_m" "$cm_lo" "$cm_hi"
  printf '%-36s %20s %20s\n' "launcher / empty page (medians)" "$(ratio "$ls_m" "$bs_m")" "$(ratio "$lm_m" "$bm_m")"
  printf '%-36s %20s %20s\n' "launcher / clock page (medians)" "$(ratio "$ls_m" "$cs_m")" "$(ratio "$lm_m" "$cm_m")"
fi
