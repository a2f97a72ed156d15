#!/bin/sh
# Play-to-window of the Windows game client through Wine: the launcher's Play against `wine Game.exe` by hand,
# paired (PAIRS, at least 5), in a prefix made as the launcher makes its own (WINEPREFIX, else one in BUILD_DIR).
#   bench/run-wine-play.sh [BUILD_DIR]
set -eu
build="${1:-build}"
. "$(dirname "$0")/pairs.sh"
check_pairs "${PAIRS:-5}"
cmake --build "$build" --target vl-invoke vl-vigia vl-fake-game-win vl-wine-starter vl-wine-prefix >/dev/null
export WINEPREFIX="${WINEPREFIX:-$(cd "$build" && pwd)/wine-prefix}" WINEDEBUG=-all
"$build/bin/vl-wine-prefix" "$WINEPREFIX" >/dev/null
echo "machine: $(nproc) CPUs; load average $(load_now)"
python3 "$(dirname "$0")/wine_play_bench.py" "$build" "${PAIRS:-5}"
