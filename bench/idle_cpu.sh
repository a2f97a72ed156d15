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
# its own threads), the page's web process and the network process; beside them, the wake-ups a second of the
# launcher's own threads by thread name, which show what still wakes it while nothing happens.
# The launcher is measured in each phase named in PHASES (default "offline install ready"), one after the
# other in every run: offline (nobody on the patch address), install (a release served on 127.0.0.1, an
# empty game folder) and ready (the same release installed beforehand). The served phases run the demo
# build of the launcher, which trusts the demo's release key.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
secs="${2:-20}"
runs="${3:-5}"
launcher="$build/src/shell/velmora-launcher"
demo="$build/bin/velmora-launcher-demo"
phases="${PHASES:-offline install ready}"
# The baselines: WebKitGTK's own small browser on an empty page, the same engine with nothing to draw, and
# on a page that only shows a seconds clock, the least a page that shows the time as the launcher does can do.
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
clock_page="file://$here/clock_page.html"
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }

source "$here/window_start.sh" idle "$build" "$secs" "$runs"

# The served phases: a small release published with the demo's key, served on a free port, and installed
# once into a game folder of its own for the ready phase.
if [[ " $phases " =~ \ (install|ready)\  ]]; then
  [ -x "$demo" ] || { echo "no demo launcher at $demo: build it for the served phases" >&2; exit 1; }
  source "$here/pairs.sh"
  key="$build/tools/demo-launcher/release.key"
  mkdir -p "$work/rel/system" "$work/rel/data"
  printf '#!/bin/sh\nexit 0\n' >"$work/rel/system/Game.exe"
  for n in 1 2 3; do head -c $((100000 * n)) /dev/urandom >"$work/rel/data/part$n.pak"; done
  "$build/bin/vl-publish" release --key "$key" --from "$work/rel" --out "$work/out/live" --version 1.0 --seq 1 \
    --game-exe system/Game.exe >/dev/null
  serve_out "$build/bin" "$work"
  pids+=("$SERVER_PID")
  URL="${URL}live/"
  sed "s#@VL_PUBLIC_KEY@#$("$build/bin/vl-publish" pubkey "$key")#; s#@VL_GAME_TOKEN@#VLM7Q2K9XA#" \
    "$root/config/launcher.json" >"$work/config.json"
  mkdir -p "$work/installed"
  install_release "$build/bin" "$work" "$work/installed"
fi

# The launcher in phase $1, in place of the (background) shell that runs this, so its pid is the window's.
launcher_in() {
  case "$1" in
    offline) exec "$launcher" ;;
    install) rm -rf "$work/empty" && mkdir -p "$work/empty" && exec env VL_PATCH_URL="$URL" VL_GAME_DIR="$work/empty" "$demo" ;;
    ready) exec env VL_PATCH_URL="$URL" VL_GAME_DIR="$work/installed" "$demo" ;;
    *) echo "unknown phase $phase (offline, install, ready)" >&2; return 2 ;;
  esac
}

# One line per process of the tree: pid, name, clock ticks of CPU (user + system) used so far.
tree_ticks() {
  local p f
  for p in $(tree_of "$1"); do
    f=$(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $f
    echo "$p $(cat /proc/"$p"/comm 2>/dev/null | tr -d ' ') $((${12} + ${13}))"
  done
}

# One line per thread of process $1: thread id, name, voluntary context switches so far (each one a wake-up
# after a wait).
thread_switches() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(tr -d ' ' <"$t"/comm 2>/dev/null) $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t"/status 2>/dev/null)"
  done 2>/dev/null | awk 'NF == 3'
}

# Percent of one core used by the tree of $1 over $secs seconds: the total on the first line, then one
# line per kind of process (processes that started or ended inside the window count for the part seen).
measure() {
  tree_ticks "$1" | sort >"$work/before"
  thread_switches "$1" | sort >"$work/switches.before"
  sleep "$secs"
  tree_ticks "$1" | sort >"$work/after"
  thread_switches "$1" | sort >"$work/switches.after"
  # Wake-ups a second of the process's own threads, by thread name, the busiest first.
  join "$work/switches.before" "$work/switches.after" | awk -v s="$secs" '
    { by[$2] += $5 - $3 }
    END { for (n in by) if (by[n] > 0) printf "%s %.1f\n", n, by[n] / s }' | sort -k2 -g -r >"$work/wakes"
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
  cp "$work/wakes" "$work/$key.wakes"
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
  for ph in $phases; do
    run_case "$ph$i" 20 "^Velmora Online$" launcher_in "$ph"
    echo "run $i: launcher $ph $(head -1 "$work/$ph$i.shown")% shown, $(head -1 "$work/$ph$i.minimised")% minimised" >&2
  done
  [ -x "$mini" ] && run_case "baseline$i" 5 "" "$mini" about:blank
  [ -x "$mini" ] && run_case "clock$i" 5 "" "$mini" "$clock_page"
  echo "run $i: baseline $(head -1 "$work/baseline$i.shown" 2>/dev/null || echo -)% shown," \
    "clock page $(head -1 "$work/clock$i.shown" 2>/dev/null || echo -)% shown" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
col() { for i in $(seq "$runs"); do head -1 "$work/$1$i.$2" 2>/dev/null || true; done | summary; }
read -r bs_m bs_lo bs_hi <<<"$(col baseline shown)"
read -r bm_m bm_lo bm_hi <<<"$(col baseline minimised)"
read -r cs_m cs_lo cs_hi <<<"$(col clock shown)"
read -r cm_m cm_lo cm_hi <<<"$(col clock minimised)"

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average: $load_before before, $load_after after"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), display $DISPLAY (Xvfb), $secs s per window, $runs runs of each in turns"
echo "percentages are of one core: median (lowest-highest)"
printf '%-36s %20s %20s\n' "" shown minimised
if [ -x "$mini" ]; then
  printf '%-36s %7s%% (%s-%s) %7s%% (%s-%s)\n' "baseline: MiniBrowser, about:blank" "$bs_m" "$bs_lo" "$bs_hi" "$bm_m" "$bm_lo" "$bm_hi"
  printf '%-36s %7s%% (%s-%s) %7s%% (%s-%s)\n' "baseline: MiniBrowser, seconds clock" "$cs_m" "$cs_lo" "$cs_hi" "$cm_m" "$cm_lo" "$cm_hi"
fi
for ph in $phases; do
  read -r ls_m ls_lo ls_hi <<<"$(col "$ph" shown)"
  read -r lm_m lm_lo lm_hi <<<"$(col "$ph" minimised)"
  printf '%-36s %7s%% (%s-%s) %7s%% (%s-%s)\n' "launcher, $ph (whole process tree)" "$ls_m" "$ls_lo" "$ls_hi" "$lm_m" "$lm_lo" "$lm_hi"
  echo "  last run shown:     $(parts <"$work/$ph$runs.shown")"
  echo "  last run minimised: $(parts <"$work/$ph$runs.minimised")"
  echo "  last run shown, the launcher's threads' wake-ups a second: $(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' "$work/$ph$runs.wakes")"
  if [ -x "$mini" ]; then
    printf '  %-34s %20s %20s\n' "/ empty page (medians)" "$(ratio "$ls_m" "$bs_m")" "$(ratio "$lm_m" "$bm_m")"
    printf '  %-34s %20s %20s   (goal: under 2%% shown)\n' "/ clock page (medians)" "$(ratio "$ls_m" "$cs_m")" "$(ratio "$lm_m" "$cm_m")"
  fi
done
