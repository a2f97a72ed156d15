#!/usr/bin/env bash
# The check of an unchanged installation in instructions executed (callgrind), a measure the machine's load
# does not move: the same folder and release as bench/check_parts.sh, the launcher process run once under
# valgrind to its exit, every thread counted. With BEFORE (a build folder of an earlier commit) that build's
# check of the same folder is counted as well. (The parts are not counted: their bench programs do more than
# the part they time.)
#   bench/check_parts_instructions.sh [build-folder] [files]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
BUILD=${1:-build}
N=${2:-100000}
BIN="$BUILD/bin"
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
for t in vl-invoke vl-publish vl-patch-server; do
  [ -x "$BIN/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done
serve_release "$BIN" check-instr "$N"
install_release "$BIN" "$WORK"
echo "$N files installed; manifest $(stat -c %s "$WORK/out/manifest.vl") bytes; load average $(load_now)"

# counted NAME COMMAND...: the instructions the command executes, every thread of it, to its exit.
counted() {
  local name=$1
  shift
  VL_PATCH_URL=$URL VL_GAME_DIR=$WORK/game valgrind --tool=callgrind --callgrind-out-file="$WORK/$name.cg" \
    "$@" > "$WORK/$name.out" 2> "$WORK/$name.err"
  awk '/^(summary|totals):/{print $2; exit}' "$WORK/$name.cg"
}
check='{"cmd":"check","args":{"full":false}}'
declare -A ir
if [ -n "${BEFORE:-}" ]; then
  ir[before]=$(printf '%s\n' "$check" | counted before "$BEFORE/bin/vl-invoke" --config "$WORK/config.json")
  grep -q '"state":"ready"' "$WORK/before.out" || { echo "check failed ($BEFORE)"; cat "$WORK/before.out"; exit 1; }
fi
ir[check]=$(printf '%s\n' "$check" | counted check "$BIN/vl-invoke" --config "$WORK/config.json")
grep -q '"state":"ready"' "$WORK/check.out" || { echo "check failed"; cat "$WORK/check.out"; exit 1; }
m() { awk -v n="$1" 'BEGIN{printf "%.0f M", n / 1e6}'; }
echo "instructions executed by the check of $N files (every thread, start to exit):"
[ -n "${BEFORE:-}" ] && echo "  before ($BEFORE)  $(m "${ir[before]}")"
echo "  now               $(m "${ir[check]}")"
[ -n "${BEFORE:-}" ] && awk -v c="${ir[check]}" -v b="${ir[before]}" 'BEGIN{printf "  ratio now ÷ before %.3f\n", c / b}'
echo "load average at the end: $(load_now)"
