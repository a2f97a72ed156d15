#!/usr/bin/env bash
# The inspector's port (VL_DEVTOOLS_PORT, which these tests read the page through) with clients at it from
# before the window exists until the page is up: the launcher must come up whole and keep running, and its
# page must answer. Several starts, each with a fresh crowd of clients (inspector_hammer.mjs).
#   inspector_test.sh LAUNCHER OUT_FOLDER   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
LAUNCHER=$1 OUT=$2
source "$(dirname "$0")/lib.sh"
start_wm

alive() { kill -0 "$1" 2>/dev/null; }
# The inspector's front page lists the page. (Reading the page itself waits for the crowd to leave: WebKit
# gives a page's inspector socket to the last client that opened it.)
lists_page() {
  python3 -c 'import sys, urllib.request
sys.exit(b"/socket/" not in urllib.request.urlopen("http://127.0.0.1:%s/" % sys.argv[1], timeout=5).read())' "$DEVTOOLS"
}
up_or_gone() { ! alive "$APP" || { has_window "$APP" "Velmora Online" && lists_page; }; }

for run in 1 2 3 4 5; do
  DEVTOOLS=$(free_port)
  rm -f "$WORK/stop"
  node --experimental-websocket "$E2E_DIR/inspector_hammer.mjs" "$DEVTOOLS" "$WORK/stop" >"$WORK/hammer-$run" 2>&1 &
  HAMMER=$!
  PIDS+=($HAMMER)
  VL_DEVTOOLS_PORT=$DEVTOOLS "$LAUNCHER" >"$WORK/launcher-$run.log" 2>&1 &
  APP=$!
  PIDS+=($APP)
  started=$SECONDS
  within 120 up_or_gone || fail "start $run: the window or the inspector's list of the page never came"
  waited=$((SECONDS - started))
  # A little longer, with the page up and the clients still coming.
  sleep 3
  touch "$WORK/stop"
  wait_until 30 process_gone "$HAMMER" || kill "$HAMMER" 2>/dev/null || true
  wait "$HAMMER" 2>/dev/null || true
  hammered=$(cat "$WORK/hammer-$run")
  if alive "$APP"; then
    pass "start $run: the launcher runs through the inspector's clients, up after ${waited}s ($hammered)"
    if within 60 page_is "document.readyState" complete; then
      pass "start $run: its page answers through the inspector"
    else
      fail "start $run: its page does not answer through the inspector"
    fi
    check_match "start $run: the clients reached the inspector" "$hammered" '"opened":[1-9]'
  else
    code=0
    wait "$APP" || code=$?
    fail "start $run: the launcher ended with status $code while inspector clients came ($hammered)"
    keep_evidence "launcher-$run.log"
  fi
  # Ended with what it started (its web processes), before the next start.
  kill -- -"$APP" 2>/dev/null || true
  wait "$APP" 2>/dev/null || true
  wait_until 30 group_gone "$APP" || kill -KILL -- -"$APP" 2>/dev/null || true
done
finish
