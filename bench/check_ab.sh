#!/usr/bin/env bash
# The check of an unchanged installation, one build against another, in pairs (B then A; at least 5
# pairs): seconds from process start to answer, CPU seconds and peak RSS, with medians, spreads, the ratio
# B ÷ A (lower is better) and the load average; then the system calls of one more check on each side. For a
# change's before and after on the same release.
#   bench/check_ab.sh BUILD_A BUILD_B FILES [pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
A=$1
B=$2
N=$3
PAIRS=${4:-5}
check_pairs "$PAIRS"
echo "load average at the start: $(load_now)"
serve_release "$A/bin" check-ab "$N"
echo "manifest: $(stat -c %s "$WORK/out/manifest.vl") bytes for $N files"

# run BUILD CMDS: one launcher process; "seconds cpu-seconds peak-KiB" in time.out.
run() {
  printf '%s\n' "${@:2}" |
    VL_PATCH_URL=$URL VL_GAME_DIR=$WORK/game /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.out" \
      "$1/bin/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
}
install_release "$A/bin" "$WORK"

for side in a b; do : >"$WORK/$side-s"; : >"$WORK/$side-cpu"; : >"$WORK/$side-kib"; done
for i in $(seq "$PAIRS"); do
  for side in b a; do
    build=$A; [ "$side" = b ] && build=$B
    run "$build" '{"cmd":"check","args":{"full":false}}'
    grep -q '"state":"ready"' "$WORK/run.out" || { echo "check failed ($build)"; cat "$WORK/run.out"; exit 1; }
    read -r secs user sys kib < "$WORK/time.out"
    echo "$secs" >>"$WORK/$side-s"
    awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f\n", u+s}' >>"$WORK/$side-cpu"
    echo "$((kib / 1024))" >>"$WORK/$side-kib"
  done
  echo "  pair $i: B $(tail -1 "$WORK/b-s") s $(tail -1 "$WORK/b-kib") MiB; A $(tail -1 "$WORK/a-s") s" \
       "$(tail -1 "$WORK/a-kib") MiB; load $(load_now)"
done
report "seconds, process start to answer (launcher = B, baseline = A)" "$WORK/b-s" "$WORK/a-s"
report "CPU seconds" "$WORK/b-cpu" "$WORK/a-cpu"
report "peak RSS MiB" "$WORK/b-kib" "$WORK/a-kib"

# System calls of one more check on each side, counted by strace (load-independent; strace slows the run,
# so it is not timed): all calls, and the flushes to disk among them.
if command -v strace >/dev/null; then
  echo "system calls of one check (strace -f -c)"
  for side in b a; do
    build=$A; [ "$side" = b ] && build=$B
    echo '{"cmd":"check","args":{"full":false}}' |
      VL_PATCH_URL=$URL VL_GAME_DIR=$WORK/game strace -f -c -o "$WORK/$side.strace" \
        "$build/bin/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
    grep -q '"state":"ready"' "$WORK/run.out" || { echo "check failed ($build)"; cat "$WORK/run.out"; exit 1; }
    printf "  %-8s %7s calls, %s a file; fsync+fdatasync %s\n" "$([ "$side" = b ] && echo launcher || echo baseline)" \
      "$(awk '$NF == "total" {print $4}' "$WORK/$side.strace")" \
      "$(awk -v n="$N" '$NF == "total" {printf "%.2f", $4 / n}' "$WORK/$side.strace")" \
      "$(awk '$NF == "fsync" || $NF == "fdatasync" {s += $4} END {print s + 0}' "$WORK/$side.strace")"
  done
fi
