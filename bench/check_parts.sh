#!/usr/bin/env bash
# The check of an unchanged installation against the sum of its parts, in pairs (the check, then the
# parts; at least 5 pairs), with medians, spreads, the ratio check ÷ parts (lower is better; goal ≤ 1.2)
# and the load average. Every process is pinned to the same cores (BENCH_CORES, default 0-3); the patch
# server runs on the others. The parts, each timed on its own in the same pair:
#   start     the same launcher process (vl-invoke) started with no command, to its exit: loading, start-up,
#             the runtime's threads (timed from outside, as the check is)
#   fetch     the signed manifest fetched by a `curl --compressed` process (timed from outside)
#   manifest  verify + parse + validate of that manifest, first run in a process (manifest_bench ours)
#   quick     the quick check of the folder against a cache that describes it, first run (scan_bench quick)
# Beside: the same fetch by the launcher's own HTTP client inside a process (fetch_bench), and the CPU
# seconds of the check and of the start part (load-independent).
# With BEFORE (a build folder of an earlier commit), each pair starts with that build's check of the same
# folder, and its ratio to the same parts and the ratio now ÷ before are reported as well.
#   bench/check_parts.sh [build-folder] [files] [pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
BUILD=${1:-build}
N=${2:-100000}
PAIRS=${3:-5}
check_pairs "$PAIRS"
BIN="$BUILD/bin"
for t in vl-invoke vl-publish vl-patch-server scan_bench manifest_bench fetch_bench; do
  [ -x "$BIN/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done
echo "load average at the start: $(load_now)"
serve_release "$BIN" check-parts "$N"
mkdir -p "$WORK/man"
cp "$WORK/out/manifest.vl" "$WORK/man/manifest.vl"
tail -n +2 "$WORK/out/manifest.vl" > "$WORK/man/manifest.json"
cp "$WORK/pub" "$WORK/man/key.txt"

# launch [COMMAND [BIN]]: one launcher process with the command (none: start and exit); "seconds cpu" in
# time.out.
launch() {
  printf '%s' "${1:+$1$'\n'}" |
    VL_PATCH_URL=$URL VL_GAME_DIR=$WORK/game pinned /usr/bin/time -f "%e %U %S" -o "$WORK/time.out" \
      "${2:-$BIN}/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
}
install_release "$BIN" "$WORK"
echo "$N files installed; manifest $(stat -c %s "$WORK/out/manifest.vl") bytes"

for f in check check-cpu parts start start-cpu fetch ours-fetch manifest quick before before-cpu; do
  : >"$WORK/$f"
done
for i in $(seq "$PAIRS"); do
  if [ -n "${BEFORE:-}" ]; then
    launch '{"cmd":"check","args":{"full":false}}' "$BEFORE/bin"
    grep -q '"state":"ready"' "$WORK/run.out" || { echo "check failed ($BEFORE)"; cat "$WORK/run.out"; exit 1; }
    read -r secs user sys < "$WORK/time.out"
    echo "$secs" >>"$WORK/before"
    awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f\n", u+s}' >>"$WORK/before-cpu"
  fi
  launch '{"cmd":"check","args":{"full":false}}'
  grep -q '"state":"ready"' "$WORK/run.out" || { echo "check failed"; cat "$WORK/run.out"; exit 1; }
  read -r secs user sys < "$WORK/time.out"
  echo "$secs" >>"$WORK/check"
  awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f\n", u+s}' >>"$WORK/check-cpu"

  launch ''
  read -r start user sys < "$WORK/time.out"
  awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f\n", u+s}' >>"$WORK/start-cpu"
  whole "$WORK/fetch" curl -fsS --compressed -o /dev/null "${URL}manifest.vl"
  fetch=$(tail -1 "$WORK/fetch")
  pinned "$BIN/fetch_bench" "$URL" | awk '{print $2}' >>"$WORK/ours-fetch"
  man=$(pinned "$BIN/manifest_bench" ours "$WORK/man" | sed -n 's/.*first run in the process \([0-9.]*\).*/\1/p')
  quick=$(pinned "$BIN/scan_bench" quick "$WORK/game" | awk '{print $2}')
  echo "$start" >>"$WORK/start"; echo "$man" >>"$WORK/manifest"
  echo "$quick" >>"$WORK/quick"
  awk -v a="$start" -v b="$fetch" -v c="$man" -v d="$quick" 'BEGIN{printf "%.3f\n", a+b+c+d}' >>"$WORK/parts"
  echo "  pair $i: ${BEFORE:+before $(tail -1 "$WORK/before") s; }check $(tail -1 "$WORK/check") s; parts: start $start + fetch $fetch + manifest $man + quick $quick" \
       "= $(tail -1 "$WORK/parts") s; load $(load_now)"
done
report "seconds: the check of $N files, process start to answer, against the sum of its parts" \
  "$WORK/check" "$WORK/parts" "≤ 1.2"
if [ -n "${BEFORE:-}" ]; then
  summary "launcher, before ($BEFORE)" "$WORK/before"
  echo "  ratio before ÷ parts (medians): $(ratio "$WORK/before" "$WORK/parts");" \
       "ratio now ÷ before (medians, lower is better): $(ratio "$WORK/check" "$WORK/before"); load average $(load_now)"
  summary "CPU seconds of the check, before" "$WORK/before-cpu"
fi
for f in start fetch manifest quick; do summary "part: $f" "$WORK/$f"; done
summary "beside: the fetch by the launcher's own client (fetch_bench)" "$WORK/ours-fetch"
summary "CPU seconds of the check" "$WORK/check-cpu"
summary "CPU seconds of the start part" "$WORK/start-cpu"
echo "load average at the end: $(load_now)"
