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

# The glass: in this window (software drawing, as on a machine without a GPU) a panel shows the stage's
# picture blurred under its 0.88 white, and an open dialog blurs the window behind it. Both are read where
# the picture has its one hard edge, the horizon (about 331 px down): in the news panel's empty right part
# (offline, the panel holds only its message at the left) and in the stage's right margin.
DEVTOOLS=$port
W=$(window_of $THIRD "Velmora Online")
ASSETS="$E2E_DIR/../../web/src/assets"
# pixels PNG GEOMETRY [PICTURE]: the largest step between two pixels one above the other (any channel) in
# that part of the window's screenshot; with PICTURE, also the mean difference from that picture drawn
# where the stage draws it (1200 px wide) under 0.88 white.
pixels() {
  local seen expected=/dev/null
  seen=$(mktemp "$WORK/seen.XXXXXX")
  convert "$1" -crop "$2" +repage -depth 8 rgb:"$seen"
  if [[ -n ${3:-} ]]; then
    expected=$(mktemp "$WORK/expected.XXXXXX")
    convert "$ASSETS/$3" -resize '1200x679!' -crop "$2" +repage -depth 8 rgb:"$expected"
  fi
  python3 - "$seen" "$expected" "${2%%x*}" <<'PY'
import sys
seen = open(sys.argv[1], 'rb').read()
picture = open(sys.argv[2], 'rb').read()
row = int(sys.argv[3]) * 3
step = max(abs(seen[i] - seen[i + row]) for i in range(len(seen) - row))
out = str(step)
if picture:
    glass = [0.88 * 255 + 0.12 * v for v in picture]
    out += ' %.1f' % (sum(abs(a - b) for a, b in zip(seen, glass)) / len(seen))
print(out)
PY
}
# Risen panels keep no animation: one that stays filled keeps its panel apart (and its glass off the stage).
within 30 page_is "all('.panel').every((p) => p.getAnimations().length === 0) && text('.news-panel') !== null" true &&
  pass "risen panels keep no animation" || fail "the panels keep their finished entrance animations"
news=$(page "(r => [r.right, r.y].map(Math.round).join(' '))(document.querySelector('.news-panel').getBoundingClientRect())")
read -r news_right news_top <<<"$news"
panel_part="60x$((350 - news_top - 45))+$((news_right - 70))+$((news_top + 45))"  # above the stage's fade
margin_part="8x60+1190+300"
glass_blurred() {
  shot glass
  read -r step blurred <<<"$(pixels "$OUT/glass.png" "$panel_part" background-blur.webp)"
  read -r _ sharp <<<"$(pixels "$OUT/glass.png" "$panel_part" background.webp)"
  ((step <= 4)) && awk -v b="$blurred" -v s="$sharp" 'BEGIN { exit !(b <= 3 && b < s) }'
}
if ((news_top + 50 < 331)) && within 20 glass_blurred; then
  pass "a panel shows the blurred picture under its glass (step $step, off the blurred picture by $blurred, the sharp by $sharp)"
else
  fail "the news panel's glass at $panel_part: largest step $step (at most 4 when blurred), off the blurred picture by $blurred and the sharp one by $sharp"
fi
read -r edge <<<"$(pixels "$OUT/glass.png" "$margin_part")"
((edge >= 40)) && pass "the stage's own picture stays sharp (horizon step $edge)" ||
  fail "no sharp horizon in the stage's margin at $margin_part (step $edge): the place read is wrong"

# A key typed in the log-in card's account field repaints that field, not the stage around it: every
# painted rectangle that touches the field while keys are typed lies within it.
field='.login-card input[autocomplete="username"]'
click "$field"
read -r fl ft fr fb <<<"$(page "(r => [r.left, r.top, r.right, r.bottom].map(Math.round).join(' '))(document.querySelector('$field').getBoundingClientRect())")"
node --experimental-websocket "$E2E_DIR/paints.mjs" "$DEVTOOLS" 5 >"$WORK/paints" 2>&1 &
PAINTS=$!
within 30 grep -q '^recording' "$WORK/paints" || fail "the inspector records no timeline"
xdotool type --delay 100 abcde
wait $PAINTS || true
touching=$(awk -v l="$fl" -v t="$ft" -v r="$fr" -v b="$fb" 'NF == 4 && $1 < r && $3 > l && $2 < b && $4 > t' "$WORK/paints")
outside=$(awk -v l="$fl" -v t="$ft" -v r="$fr" -v b="$fb" '$1 < l - 4 || $2 < t - 4 || $3 > r + 4 || $4 > b + 4' <<<"$touching")
if [[ -z $touching ]]; then
  fail "no painting of the field seen while typing: $(head -c 300 "$WORK/paints")"
elif [[ -n $outside ]]; then
  fail "a key in the field at $fl $ft $fr $fb repaints beyond it: $(head -3 <<<"$outside" | paste -sd ',')"
else
  pass "a key repaints the field alone ($(wc -l <<<"$touching") rectangles within $fl $ft $fr $fb)"
fi
xdotool key ctrl+a BackSpace

click '.tb-pill.icon' # the settings dialog
behind_blurred() {
  page_has "centre('.modal')" || return 1
  shot dialog
  read -r edge <<<"$(pixels "$OUT/dialog.png" "$margin_part")"
  ((edge <= 25))
}
within 20 behind_blurred && pass "an open dialog blurs the window behind it (horizon step $edge)" ||
  fail "behind the dialog the horizon stays sharp (step $edge, at most 25 when blurred; see $OUT/dialog.png)"
xdotool key --clearmodifiers Escape

# Before the launcher draws into its window (the first frame after the page shows it, or a part uncovered
# while the launcher is busy) the X server fills it with the window's own background: the page's colour,
# never black. The launcher is stopped so that only the server draws, and its window mapped anew.
kill -STOP $THIRD
timeout 20 xdotool windowunmap --sync "$W" && timeout 20 xdotool windowmap --sync "$W" && shot mapped-again
kill -CONT $THIRD
first_frame=$(convert "$OUT/mapped-again.png" -unique-colors -depth 8 txt:- 2>/dev/null | tail -n +2 | awk '{print $3}' | paste -sd ' ')
check "a window mapped before the launcher draws shows the page's background" "$first_frame" "#F4FCFF"

finish
