#!/usr/bin/env bash
# The page bridge seen from the page: commands and their rejections, events from another thread, the
# window operations the page may and may not use, the drag region, and a page that cannot reach the
# network or leave its own address. Runs the shell's test host, which evaluates scripts in the page.
#   bridge_test.sh LAUNCHER HOST OUT_FOLDER   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
LAUNCHER=$1 HOST=$2 OUT=$3
source "$(dirname "$0")/lib.sh"
start_wm

"$HOST" >"$WORK/host.log" 2>"$WORK/host.err" &
HOSTPID=$!
PIDS+=($HOSTPID)
wait_until 30 grep -q '^control-port' "$WORK/host.log" || { cat "$WORK/host.err" >&2; exit 1; }
CP=$(awk '/^control-port/{print $2}' "$WORK/host.log")

# js BODY: runs BODY as an async function in the page and prints its JSON result (or the exception).
js() { curl -s --max-time 40 -X POST --data-binary "$1" "http://127.0.0.1:$CP/eval"; }
emit() { curl -s --max-time 10 -X POST --data-binary "$2" "http://127.0.0.1:$CP/emit?event=$1" >/dev/null; }
# reject BODY: the value BODY's promise is rejected with, as JSON.
reject() { js "try { await ($1); return 'resolved'; } catch (e) { return e; }"; }

if ! wait_until 30 has_window $HOSTPID "Velmora Online"; then
  cat "$WORK/host.err" >&2
  fail "the page never showed the window"
  finish
fi
W=$(window_of $HOSTPID "Velmora Online")
# The window shows before the page's scripts have run: the first check waits for the bridge to be there.
bridge_up() { [[ "$(js 'return typeof __VL__')" == '"object"' ]]; }
wait_until 60 bridge_up || fail "the page's bridge never came"

# Commands: an answer, a rejection with a plain text, and the argument layer's text.
check_match "info resolves with the launcher's description" "$(js 'return await __VL__.invoke("info", {})')" \
  '"name":"Velmora Online"'
check "an unknown command is refused with its name as sent" "$(reject '__VL__.invoke("info ", {})')" \
  '"Command info  not found"'
check_match "a missing argument is refused by the argument layer" "$(reject '__VL__.invoke("open_url", {})')" \
  '^"invalid args `url` for command `open_url`'
check "an asynchronous command answers from its task on another thread" "$(reject '__VL__.invoke("check", {})')" \
  '"invalid args `full` for command `check`: command check missing required key full"'

# Events emitted from a thread other than the window's reach exactly the listeners still registered.
js 'window.__got = []; window.__stop = await __VL__.listen("jogo-fim", (p) => __got.push(p)); return true' >/dev/null
emit jogo-fim '{"contaId":"a","texto":"</script>\"\u2028"}'
wait_until 5 test "$(js 'return __got.length')" = 1 || fail "the event never reached the listener"
check "the payload arrives as sent" "$(js 'return __got[0].contaId === "a" && __got[0].texto === "</script>\"\u2028"')" "true"
emit progress '{"phase":"x"}'
js '__stop(); return true' >/dev/null
emit jogo-fim '{"contaId":"b"}'
sleep 1
check "an event of another name and one after unlisten are not delivered" "$(js 'return __got.length')" "1"

# Window operations: size and centre, minimise and focus, and refusals.
js 'await __VL__.window.setSize(1000, 600); await __VL__.window.center(); return true' >/dev/null
wait_until 20 test "$(geometry "$W")" = "1000x600+460+240" || true
check "setSize and center" "$(geometry "$W")" "1000x600+460+240"
js 'await __VL__.window.setSize(1200, 720); await __VL__.window.center(); return true' >/dev/null
wait_until 20 test "$(geometry "$W")" = "1200x720+360+180" || fail "the window did not return to 1200 x 720"
check "a size below one pixel is refused" "$(reject '__VL__.window.setSize(0, 10)')" '"invalid window size"'
js 'await __VL__.window.minimize(); return true' >/dev/null
wait_until 10 is_unmapped "$W" && pass "minimize" || fail "minimize left the window on screen"
# What the page sees of it: hidden, and its endless animations paused, until the window is back.
seen() { js 'return document.visibilityState + " " + document.documentElement.classList.contains("vl-paused")'; }
wait_until 10 test "$(seen)" = '"hidden true"' || true
check "a minimised window hides the page, which pauses its animations" "$(seen)" '"hidden true"'
js 'await __VL__.window.show(); await __VL__.window.setFocus(); return true' >/dev/null
wait_until 10 is_viewable "$W" && pass "show and setFocus bring it back" || fail "the window stayed minimised"
wait_until 10 test "$(seen)" = '"visible false"' || true
check "shown again, the page is visible and its animations run" "$(seen)" '"visible false"'

raw='window.webkit.messageHandlers.vl.postMessage(JSON.stringify({op: "window", action: ACTION}))
       .then((t) => { const e = JSON.parse(t); if (!e.ok) throw e.value; return e.value; })'
check "maximise is refused" "$(reject "${raw/ACTION/\"maximize\"}")" '"window.maximize not allowed"'
check "set position is refused" "$(reject "${raw/ACTION/\"setPosition\"}")" '"window.setPosition not allowed"'
check "the bridge offers no maximise" "$(js 'return typeof __VL__.window.maximize')" '"undefined"'
check "the window keeps its size and state" "$(geometry "$W") $(xprop -id "$W" _NET_WM_STATE | grep -c MAXIMIZED)" \
  "1200x720+360+180 0"

# The drag region: a press on it moves the window with the mouse; a press on a button inside does not.
js 'const d = document.createElement("div");
    d.setAttribute("data-vl-drag-region", "");
    d.style.cssText = "position:fixed;left:0;top:0;width:100%;height:40px;z-index:2147483647;background:#c33";
    const b = document.createElement("button");
    b.style.cssText = "position:absolute;right:0;top:0;width:100px;height:40px";
    d.appendChild(b);
    document.body.appendChild(d);
    return true' >/dev/null
# drag FROM_X FROM_Y BY_X BY_Y WANT (from: window coordinates; WANT: the geometry to wait for, up to 5 s).
# The move starts only once the page has asked for it, which can take a while on a loaded machine: until
# the window follows, the pointer goes back and forth between a midpoint and the target (a pointer that
# stays put sends no motion), for up to 5 s.
drag() {
  local x y start tx ty i
  start=$(geometry "$W")
  read -r x y < <(echo "$start" | awk -F'[x+]' '{print $3, $4}')
  tx=$((x + $1 + $3)) ty=$((y + $2 + $4))
  xdotool mousemove $((x + $1)) $((y + $2)) mousedown 1
  for i in $(seq 50); do
    if ((i % 2)); then xdotool mousemove $((x + $1 + $3 / 2)) $((y + $2 + $4 / 2)); else xdotool mousemove "$tx" "$ty"; fi
    sleep 0.1
    [[ "$(geometry "$W")" != "$start" ]] && break
  done
  xdotool mousemove "$tx" "$ty"
  wait_until 20 test "$(geometry "$W")" = "$5" || true
  xdotool mouseup 1
  sleep 0.5
}
drag 300 20 120 60 "1200x720+480+240"
check "dragging the region moves the window" "$(geometry "$W")" "1200x720+480+240"
drag 1150 20 -200 100 "1200x720+480+240"
check "a press on a button in the region does not move it" "$(geometry "$W")" "1200x720+480+240"

# No way out: fetch, pictures, navigation and new windows never reach a web server.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 "$port" --directory "$WORK" >"$WORK/http.log" 2>&1 &
PIDS+=($!)
wait_until 10 curl -s -o /dev/null "http://127.0.0.1:$port/" || fail "the test web server did not start"
: >"$WORK/http.log"
check "fetch to a web address fails" \
  "$(js "const out = [];
         for (const u of ['http://127.0.0.1:$port/fetch', 'https://velmora.example/', 'http://localhost:$port/x']) {
           try { await fetch(u); out.push('fetched'); } catch (e) { out.push('refused'); }
         }
         return out")" '["refused","refused","refused"]'
check "the page's policy is what refuses it" \
  "$(js "const seen = [];
         document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
         try { await fetch('http://127.0.0.1:$port/csp'); } catch (e) {}
         await new Promise((r) => setTimeout(r, 200));
         return seen")" '["connect-src"]'
check "a picture from a web address does not load" \
  "$(js "return await new Promise((done) => { const i = new Image(); i.onload = () => done('loaded');
           i.onerror = () => done('refused'); i.src = 'http://127.0.0.1:$port/pic.png'; })")" '"refused"'
check "window.open gives no window" "$(js "return window.open('http://127.0.0.1:$port/open') === null")" "true"
js "location.href = 'http://127.0.0.1:$port/away'; return true" >/dev/null
sleep 2
check "navigation away is refused" "$(js 'return location.href')" '"app://app/index.html"'
check "the web server saw no request" "$(grep -c 'GET\|POST' "$WORK/http.log" || true)" "0"
check "the page still answers commands" "$(js 'return typeof (await __VL__.invoke("info", {})).name')" '"string"'

# A web process that dies takes the page with it: the launcher loads the page again, which shows itself and
# answers as before.
js 'window.__old_page = true; return true' >/dev/null
WEBPID=$(pgrep -P $HOSTPID -x WebKitWebProces | head -n 1 || true)
if [[ -z $WEBPID ]]; then
  fail "no web process under the launcher"
else
  kill -9 "$WEBPID"
  new_page() { [[ "$(js 'return typeof window.__old_page + " " + typeof __VL__')" == '"undefined object"' ]]; }
  wait_until 60 new_page && pass "the page is loaded again after its web process died" ||
    fail "the page stayed dead after its web process ended"
  wait_until 10 is_viewable "$W" && pass "the window stays shown" || fail "the window is gone after the reload"
fi

# close() ends the launcher.
js '__VL__.window.close(); return true' >/dev/null || true
if wait_until 15 process_gone $HOSTPID; then
  code=0
  wait $HOSTPID || code=$?
  check "close ends the launcher with exit code 0" "$code" "0"
else
  fail "close left the launcher running"
fi

# Where GL draws in software (forced here, so the answer does not depend on the machine's card), the
# view draws without acceleration.
LIBGL_ALWAYS_SOFTWARE=1 "$HOST" >"$WORK/soft.log" 2>"$WORK/soft.err" &
SOFT=$!
PIDS+=($SOFT)
if wait_until 30 grep -q '^control-port' "$WORK/soft.log"; then
  check "software GL: the view is never accelerated" \
    "$(curl -s --max-time 10 "http://127.0.0.1:$(awk '/^control-port/{print $2}' "$WORK/soft.log")/acceleration")" "never"
else
  cat "$WORK/soft.err" >&2
  fail "the host with software GL never opened its control port"
fi
kill $SOFT 2>/dev/null || true
wait $SOFT 2>/dev/null || true

# A page that never shows the window (here one the assets lack) does not leave an invisible launcher: the
# window appears with its error text once the wait is over, and closes like the page's window.
"$HOST" --page-uri=app://app/missing.html --page-show-limit-ms=3000 >"$WORK/broken.log" 2>"$WORK/broken.err" &
BROKEN=$!
PIDS+=($BROKEN)
if wait_until 60 has_window $BROKEN "Velmora Online"; then
  pass "a page that never shows itself still gets the window shown"
  BW=$(window_of $BROKEN "Velmora Online")
  import -window "$BW" "$OUT/page-error.png"
  check "the error stands in the centred 1200 x 720 window" "$(geometry "$BW")" "1200x720+360+180"
  grep -q 'did not show the window' "$WORK/broken.err" && pass "the wait is written to the log" ||
    fail "no word of the page's failure on standard error"
  xdotool windowactivate --sync "$BW"
  xdotool key --clearmodifiers alt+F4
  wait_until 15 process_gone $BROKEN && pass "the error window closes the launcher" || fail "the launcher outlived its error window"
else
  cat "$WORK/broken.err" >&2
  fail "a page that never shows itself left the launcher without a window"
fi

finish
