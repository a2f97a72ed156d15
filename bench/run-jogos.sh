#!/bin/sh
# The supervisor's CPU time per step and per sampling step against ps, and its memory over 10,000 steps.
set -eu
build="${1:-build}"
cmake --build "$build" --target jogos_bench vl-fake-game >/dev/null
"$build/bin/jogos_bench" "$build/bin/vl-fake-game" "${PROCESSES:-1000}" "${STEPS:-200}"
