#!/usr/bin/env bash
# Start to first painted page, warm: the seconds from starting the launcher to the first frame of its
# window that shows its page drawn, beside WebKitGTK's MiniBrowser showing the same page (the built page in
# BUILD/page/sample, the preview build of the same page on its sample answers, from disk) started alike.
#   bench/first_paint.sh [BUILD_DIR] [PAIRS] [COLOURS]      (default: build, 7 pairs, 1000 colours)
# How "painted" is seen, the same way on both sides: bench/paint_watch starts the program and reads the
# window's page area back from the X server every 2 ms (the whole 1200 x 720 window of the launcher; the
# bottom 720 rows of MiniBrowser's 1024 x 768 window, all of them under its 38 px toolbar, the page's left
# 1024 px); the first frame holding at least COLOURS distinct colours is the painted one. A window mapped but not drawn holds one colour, the page drawn holds thousands (its pictures,
# gradients and antialiased text); bench/paint_watch --trace shows the counts frame by frame.
# Runs itself under xvfb-run when no display is set (no GPU: the launcher draws without acceleration, and
# MiniBrowser is told to draw without compositing too). Both sides run pinned to BENCH_CORES, the watcher
# on the other cores; one unmeasured start of each warms the caches, then the pairs run A B A B.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:-$root/build}" && pwd)"
pairs="${2:-7}"
colours="${3:-1000}"
launcher="$build/src/shell/velmora-launcher"
watch="$build/bin/paint_watch"
dist="$build/page/sample"
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }
[ -x "$watch" ] || { echo "no $watch: build first" >&2; exit 1; }
[ -f "$dist/index.html" ] || { echo "no built page at $dist: build first" >&2; exit 1; }
[ -x "$mini" ] || { echo "no MiniBrowser at $mini (Debian package libwebkit2gtk-4.1-0 ships it)" >&2; exit 1; }
source "$here/pairs.sh"
check_pairs "$pairs"

source "$here/window_start.sh" first-paint "$build" "$pairs" "$colours"

ours() {
  taskset -c "$OTHER_CORES" "$watch" --colours "$colours" -- \
    taskset -c "$BENCH_CORES" "$launcher" 2>>"$work/launcher.log"
}
base() {
  WEBKIT_DISABLE_COMPOSITING_MODE=1 taskset -c "$OTHER_CORES" "$watch" --colours "$colours" -- \
    taskset -c "$BENCH_CORES" "$mini" --allow-file-access-from-file-urls=true \
    "file://$dist/index.html" 2>>"$work/baseline.log"
}

ours >/dev/null || { echo "the launcher's page was not seen drawn" >&2; tail -20 "$work/launcher.log" >&2; exit 1; }
base >/dev/null || { echo "MiniBrowser's page was not seen drawn" >&2; tail -20 "$work/baseline.log" >&2; exit 1; }
load_before=$(load_now)
for i in $(seq "$pairs"); do
  ours >>"$work/ours"
  base >>"$work/base"
  echo "pair $i: launcher $(tail -1 "$work/ours") s, baseline $(tail -1 "$work/base") s" >&2
done
echo "machine: $(nproc) CPUs, both sides on cores $BENCH_CORES; load average $load_before before"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), display $DISPLAY (Xvfb, no GPU)"
report "start to first painted page, seconds (page area holding >= $colours colours), $pairs pairs" \
  "$work/ours" "$work/base" "<= 1.3"
