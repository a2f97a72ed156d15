#!/usr/bin/env bash
# The demo's unattended half, run inside xvfb-run by demo.sh: a window manager, the launcher on the empty
# game folder, two clicks (the install button, then the confirmation), screenshots while it installs, and
# a check that the installed folder matches the release.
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
cleanup() { kill $APP $WM 2>/dev/null || true; }
trap cleanup EXIT

shot() { import -window root "$SHOTS/$1.png" 2>/dev/null || true; echo "   screenshot $SHOTS/$1.png"; }

# The window appears once the page has loaded and asked to be shown.
WIN=""
for _ in $(seq 1 150); do
  WIN="$(xdotool search --onlyvisible --pid $APP 2>/dev/null | head -n 1 || true)"
  [ -n "$WIN" ] && break
  sleep 0.2
done
[ -n "$WIN" ] || { echo "the launcher window did not appear"; cat "$OUT/launcher.log"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$WIN")"   # X, Y, WIDTH, HEIGHT
sleep 3
shot 01-ready-to-install

# A first install opens its confirmation dialog by itself; "Instalar aqui" sits at the dialog's foot.
# When the dialog is not showing, the install button at the right of the bottom bar opens it.
# On a slow machine the dialog may open late: the two clicks are repeated until the install has begun.
confirm() { xdotool mousemove --window "$WIN" 765 508 click 1; }
started() { [ -d "$GAME/user/launcher" ]; }
for attempt in $(seq 1 10); do
  confirm
  for _ in $(seq 1 15); do started && break 2; sleep 0.2; done
  xdotool mousemove --window "$WIN" $((WIDTH - 156)) $((HEIGHT - 55)) click 1
  sleep 1.5
  [ "$attempt" = 1 ] && shot 02-install-dialog
done

n=3
for i in $(seq 1 600); do
  [ -f "$GAME/user/launcher/state.json" ] && break
  if (( i % 10 == 0 )); then shot "$(printf '%02d' $n)-installing"; n=$((n + 1)); fi
  sleep 0.2
done
sleep 2
shot "$(printf '%02d' $n)-installed"

[ -f "$GAME/user/launcher/state.json" ] || { echo "the install did not finish"; exit 1; }
echo "== checking the installed folder against the release"
(cd "$OUT/game-source" && find . -type f ! -path './user/*' -exec sha256sum {} + | sort -k2) > "$OUT/expected.sha256"
(cd "$GAME" && sha256sum -c --quiet "$OUT/expected.sha256")
echo "   every file of the release is installed with its digest"
