#!/usr/bin/env bash
# The demo's unattended half, run inside xvfb-run by demo.sh: a window manager, the launcher on the empty
# game folder, two clicks (the install button, then the confirmation), screenshots of the window while it
# installs, and a check that the installed folder matches the release. Any step that cannot go on ends the
# run at once with the launcher's log.
set -euo pipefail
: "${GAME:?}" "${LAUNCHER:?}" "${OUT:?}"
SHOTS="$OUT/screenshots"
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
export NO_AT_BRIDGE=1

openbox >/dev/null 2>&1 &
WM=$!
VL_GAME_DIR="$GAME" "$LAUNCHER" >"$OUT/launcher.log" 2>&1 &
APP=$!
cleanup() { kill $APP $WM 2>/dev/null || true; rm -f "$OUT/probe.png"; }
trap cleanup EXIT

give_up() {
  echo "demo: $*" >&2
  echo "--- launcher log" >&2
  cat "$OUT/launcher.log" >&2
  exit 1
}
alive() {
  kill -0 $APP 2>/dev/null || give_up "the launcher ended"
  [ -z "${SERVER:-}" ] || kill -0 "$SERVER" 2>/dev/null || give_up "the patch server ended"
}
# The window alone, named after what it shows.
shot() { import -window "$WIN" "$SHOTS/$1.png" 2>/dev/null && echo "   screenshot $SHOTS/$1.png" || true; }
# The colours of points of the window (X+Y each), one "R G B" line per point.
PROBE="$OUT/probe.png"
pixels() {
  import -window "$WIN" "$PROBE" 2>/dev/null || return 1
  local p
  for p in "$@"; do
    convert "$PROBE" -crop "1x1+$p" +repage -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]\n' info:
  done
}
# The page has painted itself: a window that is still blank holds its background colour only.
drawn() { import -window "$WIN" "$PROBE" 2>/dev/null && (($(convert "$PROBE" -format %k info:) > 50)); }

# The window appears once the page has loaded and asked to be shown.
WIN=""
for _ in $(seq 1 150); do
  alive
  WIN="$(xdotool search --onlyvisible --pid $APP 2>/dev/null | head -n 1 || true)"
  [ -n "$WIN" ] && break
  sleep 0.2
done
[ -n "$WIN" ] || give_up "the launcher window did not appear"
eval "$(xdotool getwindowgeometry --shell "$WIN")"   # X, Y, WIDTH, HEIGHT
for _ in $(seq 1 150); do
  alive
  drawn && break
  sleep 0.2
done

# A first install opens its confirmation dialog by itself; "Instalar aqui", a blue button, sits at the
# dialog's foot. When the dialog is not showing, the install button at the right of the bottom bar opens it.
CONFIRM_X=765 CONFIRM_Y=508
# The dialog is up when the button's blue shows beside its label and the dialog's white body above it.
dialog_open() {
  local r g b r2 g2 b2
  { read -r r g b && read -r r2 g2 b2; } < <(pixels 700+508 450+462) || return 1
  ((r < 110 && g > 140 && b > 200 && r2 > 245 && g2 > 245 && b2 > 245))
}
# The side column's panels (the account card and the news) have risen: their white heads cover the sky.
panels_drawn() {
  local r g b r2 g2 b2
  { read -r r g b && read -r r2 g2 b2; } < <(pixels 1100+90 1040+300) || return 1
  ((r > 240 && g > 240 && b > 240 && r2 > 240 && g2 > 240 && b2 > 240))
}
# The first picture shows the page as it settles, not its first frame; a first install opens its dialog by
# itself, and when it is already up the page alone is not shown again.
for _ in $(seq 1 150); do
  alive
  panels_drawn && break
  dialog_open && break
  sleep 0.2
done
dialog_open || shot 01-window-opened
# A game folder kept from an earlier run (DEMO_KEEP=1) is installed already: no dialog opens by itself.
if [ ! -f "$GAME/user/launcher/state.json" ]; then
  for _ in $(seq 1 150); do
    alive
    dialog_open && break
    sleep 0.2
  done
  dialog_open && shot 02-install-dialog
fi

# On a slow machine the dialog may open late: the two clicks are repeated until the install has begun.
confirm() { xdotool mousemove --window "$WIN" $CONFIRM_X $CONFIRM_Y click 1; }
started() { [ -d "$GAME/user/launcher" ]; }
for attempt in $(seq 1 10); do
  alive
  confirm
  for _ in $(seq 1 15); do started && break 2; sleep 0.2; done
  xdotool mousemove --window "$WIN" $((WIDTH - 156)) $((HEIGHT - 55)) click 1
  sleep 1.5
done
started || { shot 02-install-not-started; give_up "the install did not begin (see $SHOTS/02-install-not-started.png)"; }

n=1
for i in $(seq 1 600); do
  [ -f "$GAME/user/launcher/state.json" ] && break
  alive
  if (( i % 10 == 0 )); then shot "$(printf '03-installing-%02d' $n)"; n=$((n + 1)); fi
  sleep 0.2
done
[ -f "$GAME/user/launcher/state.json" ] || give_up "the install did not finish"
sleep 2
shot 04-installed

echo "== checking the installed folder against the release"
(cd "$OUT/game-source" && find . -type f ! -path './user/*' -exec sha256sum {} + | sort -k2) > "$OUT/expected.sha256"
(cd "$GAME" && sha256sum -c --quiet "$OUT/expected.sha256")
echo "   every file of the release is installed with its digest"
