#!/bin/sh
# Play-to-window of the Windows game client through Wine: the launcher's Play against `wine Game.exe` by hand.
set -eu
build="${1:-build}"
cmake --build "$build" --target vl-invoke vl-fake-game-win >/dev/null
python3 "$(dirname "$0")/wine_play_bench.py" "$build" "${PAIRS:-7}"
