#!/usr/bin/env bash
# The launcher's window as a player meets it: its size, place and frame, the page in it, the hand-over of
# a second start, local-test mode beside a normal launcher, closing, and a start after a crash.
#   window_test.sh LAUNCHER HOST OUT_FOLDER   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
LAUNCHER=$1 HOST=$2 OUT=$3
source "$(dirname "$0")/lib.sh"
start_wm

"$LAUNCHER" >"$WORK/first.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
if ! wait_until 30 has_window $FIRST "Velmora Online"; then
  cat "$WORK/first.log" >&2
  fail "the window never became visible"
  finish
fi
W=$(window_of $FIRST "Velmora Online")
check "1200 x 720, centred on the 1920 x 1080 screen" "$(geometry "$W")" "1200x720+360+180"
check "no frame" "$(xprop -id "$W" _NET_FRAME_EXTENTS)" "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"
allowed=$(xprop -id "$W" _NET_WM_ALLOWED_ACTIONS)
check_match "the window manager may minimise and close it" "$allowed" "MINIMIZE.*CLOSE|CLOSE.*MINIMIZE"
if [[ $allowed == *MAXIMIZE* || $allowed == *RESIZE* ]]; then
  fail "the window manager offers maximise or resize: $allowed"
else
  pass "the window manager offers neither maximise nor resize"
fi
check_match "the application icon is set" "$(xprop -id "$W" _NET_WM_ICON)" "Icon \([0-9]+ x [0-9]+\)"

# The page has drawn itself: a blank window would hold only its background colour.
page_drawn() {
  import -window root "$OUT/window.png"
  (($(colours_in "$OUT/window.png" "1200x720+360+180") > 50))
}
wait_until 30 page_drawn && pass "the page is drawn (see $OUT/window.png)" || fail "the window stays blank"

# A second start while the window is minimised brings it back and ends without a window of its own.
xdotool windowminimize "$W"
wait_until 10 is_unmapped "$W" || fail "the window did not minimise"
"$LAUNCHER" >"$WORK/second.log" 2>&1 &
SECOND=$!
if wait_until 20 process_gone $SECOND; then
  code=0
  wait $SECOND || code=$?
  check "the second start ends with exit code 0" "$code" "0"
else
  fail "the second start kept running"
  kill $SECOND
fi
wait_until 10 is_viewable "$W" && pass "the first window is shown again" || fail "the first window stayed minimised"
wait_until 10 is_active "$W" && pass "the first window has the focus" || fail "the first window is not focused"

# Local-test mode takes no lock: it opens its own window beside the running launcher.
printf '{"pastaJogo": "%s", "servidor": "127.0.0.1", "porta": 7000}' "$VL_GAME_DIR" >"$WORK/local.json"
"$LAUNCHER" --local "$WORK/local.json" >"$WORK/local.log" 2>&1 &
LOCAL=$!
PIDS+=($LOCAL)
if wait_until 30 has_window $LOCAL "Velmora Online - teste local"; then
  pass "a local-test launcher opens its own window beside the running one"
  LW=$(window_of $LOCAL "Velmora Online - teste local")
  [[ -d "$XDG_DATA_HOME/com.velmora.launcher/teste-local" ]] && pass "local-test web data in its own folder" ||
    fail "no local-test web data folder under $XDG_DATA_HOME"
  # Closing the window (Alt+F4 through the window manager) ends the process.
  xdotool windowactivate --sync "$LW"
  xdotool key --clearmodifiers alt+F4
  if ! wait_until 15 process_gone $LOCAL && has_window $LOCAL "Velmora Online - teste local"; then
    # The key went elsewhere (the window manager moves the focus in its own time on a busy machine): say
    # where, then close again. A launcher that ignored the close would still outlive the second one.
    echo "note: the local-test window was still open 15 s after Alt+F4 (active window $(active_window), the" \
      "local-test window $LW); closing it again" >&2
    xdotool windowactivate --sync "$LW"
    xdotool key --clearmodifiers alt+F4
  fi
  if wait_until 15 process_gone $LOCAL; then
    code=0
    wait $LOCAL || code=$?
    check "closing the window ends the launcher with exit code 0" "$code" "0"
  else
    tail -20 "$WORK/local.log" >&2
    fail "the launcher outlived its window"
  fi
else
  cat "$WORK/local.log" >&2
  fail "the local-test launcher opened no window"
fi
kill -0 $FIRST 2>/dev/null && pass "the first launcher is still running" || fail "the first launcher ended"

# A launcher that crashed leaves its socket behind; the next start takes over all the same. With
# VL_DEVTOOLS_PORT it also serves WebKit's inspector on that port.
kill -9 $FIRST
wait $FIRST 2>/dev/null || true
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VL_DEVTOOLS_PORT=$port "$LAUNCHER" >"$WORK/third.log" 2>&1 &
THIRD=$!
PIDS+=($THIRD)
wait_until 30 has_window $THIRD "Velmora Online" && pass "a start after a crash opens the window" ||
  fail "a start after a crash opened no window"
wait_until 10 curl -sf "http://127.0.0.1:$port/" && pass "the inspector answers on VL_DEVTOOLS_PORT" ||
  fail "nothing answers on VL_DEVTOOLS_PORT $port"

finish
