#!/bin/sh
# The supervisor's sampling step against the same /proc work done plainly (a whole walk and the same
# per-client reads, in the same thread), paired A B A B, with ps -e for scale, with six Linux clients and,
# when Wine and the Windows programs are there, with six Windows clients through Wine; and the memory each
# client's waiter and starter cost.
#   bench/run-jogos.sh [BUILD_DIR]   (PROCESSES, STEPS, ROUNDS, WINEPREFIX from the environment)
set -eu
build="${1:-build}"
cmake --build "$build" --target jogos_bench vl-fake-game vl-vigia >/dev/null
echo "machine: $(nproc) CPUs; $(uptime | sed 's/.*load average/load average/')"
"$build/bin/jogos_bench" "$build/bin/vl-fake-game" "${PROCESSES:-1000}" "${STEPS:-200}" "${ROUNDS:-5}"
if command -v wine >/dev/null && [ -f "$build/bin/vl-fake-game.exe" ] && [ -f "$build/bin/vl-wine-starter.exe" ]; then
  export WINEPREFIX="${WINEPREFIX:-$(cd "$build" && pwd)/wine-prefix}" WINEDEBUG=-all
  "$build/bin/vl-wine-prefix" "$WINEPREFIX" >/dev/null
  echo "machine: $(nproc) CPUs; $(uptime | sed 's/.*load average/load average/')"
  "$build/bin/jogos_bench" "$build/bin/vl-fake-game.exe" "${PROCESSES:-1000}" "${STEPS:-200}" "${ROUNDS:-5}"
fi
echo "after: $(uptime | sed 's/.*load average/load average/')"
