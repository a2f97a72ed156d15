#!/usr/bin/env bash
# The launcher's main job on its built-in demo: installs what the machine lacks, builds, publishes a demo
# release of a generated game folder with vl-publish, serves it with vl-patch-server on a free port of
# 127.0.0.1 (DEMO_PORT chooses one) and starts the demo's launcher (the same program built with
# config/demo.json and a release key kept in the build tree, pointed at that port) on an empty game folder,
# in a runtime and data folder of its own so a launcher you have open is neither handed the start nor shares
# its files.
#
# With a display, the window opens and you press its install button. Without one (or with DEMO_AUTO=1)
# it runs under Xvfb, presses the buttons itself and saves screenshots to out/demo/screenshots as the
# install proceeds (each named after what it shows, cropped to the window), then checks the installed
# folder against the release.
#
# DEMO_KEEP=1 keeps the game folder and the launcher's own folders of the last run: the servers start again
# (a headless run stops them when it ends) and the launcher opens on the game as that run left it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
OUT="${DEMO_OUT:-$ROOT/out/demo}"
BUILD="${DEMO_TOOLS_BUILD:-$ROOT/build}"        # where the tools and the demo's launcher are built
PORT="${DEMO_PORT:-0}"                            # 0: any free port

scripts/install-deps.sh
source scripts/node-env.sh
use_page_node
npm_ci_when_changed web

echo "== building the tools and the demo's launcher"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CACHE_ARGS=()
  if command -v ccache >/dev/null; then
    CACHE_ARGS=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CACHE_ARGS[@]}" >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target vl-publish vl-patch-server vl-site vl-fake-game velmora-launcher-demo
# With Wine on the machine the game client is the stand-in's Windows build, started through Wine as the real
# client is; without it, its Linux build.
CLIENT="$BUILD/bin/vl-fake-game"
if command -v wine >/dev/null && cmake --build "$BUILD" -j "$(nproc)" --target vl-fake-game-win >/dev/null 2>&1 &&
  [ -f "$BUILD/bin/vl-fake-game.exe" ]; then
  CLIENT="$BUILD/bin/vl-fake-game.exe"
fi
echo "== game client: $CLIENT"

mkdir -p "$OUT"
# The key the demo's launcher trusts, made by its build.
KEY="$BUILD/tools/demo-launcher/release.key"
echo "== release key $("$BUILD/bin/vl-publish" pubkey "$KEY")"

echo "== generating and publishing the demo game"
SRC="$OUT/game-source"
if [ ! -f "$SRC/system/Game.exe" ]; then
  rm -rf "$SRC"
  mkdir -p "$SRC/system" "$SRC/data/maps" "$SRC/data/ui" "$SRC/user"
  printf '#!/bin/sh\necho "Velmora Online (demo client)"\n' > "$SRC/system/Game.exe"
  for i in $(seq 1 200); do head -c $((2000 + i * 97)) /dev/urandom > "$SRC/data/ui/icon$i.dds"; done
  for i in $(seq 1 12); do
    { for j in $(seq 1 20000); do echo "map $i row $j"; done; head -c 2000000 /dev/urandom; } > "$SRC/data/maps/map$i.vmp"
  done
  head -c 30000000 /dev/urandom > "$SRC/data/textures.pak"
fi
# The game client is the stand-in: "Play" starts it, and the launcher watches it like the real one.
cp "$CLIENT" "$SRC/system/Game.exe"
rm -rf "$OUT/release"
"$BUILD/bin/vl-publish" release --key "$KEY" --from "$SRC" --out "$OUT/release/live" \
  --version 1.0.0 --seq 1 --block-max-bytes 1048576 --game-exe system/Game.exe

FAULTS=()
if [ -z "${DISPLAY:-}" ] || [ "${DEMO_AUTO:-0}" = 1 ]; then
  # Unattended, the objects are served at a gentle pace so the screenshots catch the install under way.
  echo '[{"path":"/live/objects/*","kind":"drip","bytes":262144,"ms":40}]' > "$OUT/faults.json"
  FAULTS=(--faults "$OUT/faults.json")
fi
"$BUILD/bin/vl-patch-server" --root "$OUT/release" --port "$PORT" "${FAULTS[@]}" > "$OUT/server.log" 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
# The server names the port it took on its first line, or ends when it cannot listen.
for _ in $(seq 1 100); do
  grep -q '^listening ' "$OUT/server.log" && break
  kill -0 $SERVER 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^listening ' "$OUT/server.log"; then
  # The server names the port and the system's reason ("cannot listen on 127.0.0.1:PORT: REASON").
  echo "demo: the patch server could not listen on 127.0.0.1 port $PORT:" >&2
  cat "$OUT/server.log" >&2
  if [ "$PORT" != 0 ] && grep -q "cannot listen on 127\.0\.0\.1:$PORT: Address already in use" "$OUT/server.log"; then
    echo "demo: port $PORT is already in use; leave DEMO_PORT unset to take a free port" >&2
  fi
  exit 1
fi
PORT="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$OUT/server.log" | head -n 1)"
BASE="http://127.0.0.1:$PORT"
if ! curl -sf -o /dev/null "$BASE/live/manifest.vl"; then
  echo "demo: the patch server on port $PORT does not serve $BASE/live/manifest.vl" >&2
  exit 1
fi
echo "== serving it on $BASE"
# The built-in addresses name a fixed port; the start-up overrides point the launcher at this one.
# The stand-in web service gives the page its news and takes the reports, on a free port of its own.
"$BUILD/bin/vl-site" --feed "$ROOT/tools/vl-site/feed-demo.json" --port 0 --log "$OUT/site-requests.jsonl" \
  > "$OUT/site.log" 2>&1 &
SITE=$!
trap 'kill $SERVER $SITE 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^listening ' "$OUT/site.log" && break
  kill -0 $SITE 2>/dev/null || break
  sleep 0.1
done
SITE_PORT="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$OUT/site.log" | head -n 1)"
if [ -z "$SITE_PORT" ]; then
  echo "demo: the stand-in web service did not start:" >&2
  cat "$OUT/site.log" >&2
  exit 1
fi
SITE_BASE="http://127.0.0.1:$SITE_PORT/api/launcher"
echo "== site feed and reports on $SITE_BASE"
export VL_PATCH_URL="$BASE/live/" VL_FEED_URL="$SITE_BASE" VL_REPORT_URL="$SITE_BASE"

# The launcher's own world: its single-instance lock, keys and web data stay in the demo's folder.
WORLD="$OUT/world"
KEEP="${DEMO_KEEP:-0}"
[ "$KEEP" = 1 ] || rm -rf "$WORLD"
mkdir -p "$WORLD/data" "$WORLD/cache"
mkdir -p -m 700 "$WORLD/run"
export XDG_RUNTIME_DIR="$WORLD/run" XDG_DATA_HOME="$WORLD/data" XDG_CACHE_HOME="$WORLD/cache"
if [ -z "${DISPLAY:-}" ] || [ "${DEMO_AUTO:-0}" = 1 ]; then
  mkdir -p "$WORLD/home" "$WORLD/config" "$WORLD/state"
  export HOME="$WORLD/home" XDG_CONFIG_HOME="$WORLD/config" XDG_STATE_HOME="$WORLD/state"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORLD/run/no-bus"
fi

GAME="$OUT/game"
[ "$KEEP" = 1 ] || rm -rf "$GAME"
mkdir -p "$GAME"
LAUNCHER="$BUILD/bin/velmora-launcher-demo"

if [ -n "${DISPLAY:-}" ] && [ "${DEMO_AUTO:-0}" != 1 ]; then
  echo "== starting the launcher on $GAME"
  VL_GAME_DIR="$GAME" "$LAUNCHER"
  exit 0
fi

echo "== no display: running under Xvfb, screenshots in $OUT/screenshots"
export GAME LAUNCHER OUT SERVER
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$ROOT/scripts/demo-headless.sh"
