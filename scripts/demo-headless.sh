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

# The primary button sits at the right end of the bottom bar; its confirmation dialog focuses "Instalar aqui".
xdotool mousemove --window "$WIN" $((WIDTH - 120)) $((HEIGHT - 45)) click 1
sleep 1.5
shot 02-install-dialog
xdotool key --window "$WIN" Return

n=3
for _ in $(seq 1 600); do
  [ -f "$GAME/user/launcher/state.json" ] && break
  if (( _ % 10 == 0 )); then shot "$(printf '%02d' $n)-installing"; n=$((n + 1)); fi
  sleep 0.2
done
sleep 2
shot "$(printf '%02d' $n)-installed"

[ -f "$GAME/user/launcher/state.json" ] || { echo "the install did not finish"; exit 1; }
echo "== checking the installed folder against the release"
(cd "$OUT/game-source" && find . -type f ! -path './user/*' -exec sha256sum {} + | sort -k2) > "$OUT/expected.sha256"
(cd "$GAME" && sha256sum -c --quiet "$OUT/expected.sha256")
echo "   every file of the release is installed with its digest"
