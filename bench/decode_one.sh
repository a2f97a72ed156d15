#!/usr/bin/env bash
# Decode + verify + write of one large object (default 512 MiB of game-like data, zstd level 3), in pairs
# (launcher, then baseline; at least 5 pairs), both sides whole processes pinned to the same cores
# (BENCH_CORES, default 0-3):
#   launcher  install_bench install: the update's object installer (decode into a staging file while
#             hashing, check size and digest, move onto the target)
#   baseline  `zstd -dc OBJECT | tee FILE | openssl dgst -sha256`, the three stages overlapping
# Output files on a tmpfs (SCRATCH, default /dev/shm); nothing is flushed. Medians, spreads, the ratio
# launcher ÷ baseline (goal ≤ 0.75) and the load average; CPU seconds and the launcher's peak RSS beside.
# With BEFORE (a build folder of an earlier commit), each pair gains a third run, that build's installer on
# the same object, and the ratio now ÷ before is reported as well.
#   bench/decode_one.sh [build-folder] [pairs] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
BUILD=${1:-build}
PAIRS=${2:-5}
MIB=${3:-512}
check_pairs "$PAIRS"
SIZE=$((MIB * 1024 * 1024))
[ -x "$BUILD/bin/install_bench" ] || cmake --build "$BUILD" --target install_bench >/dev/null
BENCH="$BUILD/bin/install_bench"
SCRATCH=${SCRATCH:-/dev/shm}
WORK=$(mktemp -d "$SCRATCH/vl-decode-one-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
     "both sides on cores $BENCH_CORES; $(df -T "$WORK" | awk 'NR==2{print $2}') at $WORK"
echo "load average at the start: $(load_now)"
"$BENCH" gen "$WORK/content" "$SIZE"
zstd -q -3 -T0 "$WORK/content" -o "$WORK/object.zst"
HASH=$(openssl dgst -sha256 -r "$WORK/content" | cut -d' ' -f1)
rm -f "$WORK/content"
echo "object: $(($(stat -c %s "$WORK/object.zst") / 1048576)) MiB, $MIB MiB decoded"

: >"$WORK/ours"; : >"$WORK/base"; : >"$WORK/ours.cpu"; : >"$WORK/base.cpu"; : >"$WORK/kib"
: >"$WORK/before"; : >"$WORK/before.cpu"
for i in $(seq "$PAIRS"); do
  if [ -n "${BEFORE:-}" ]; then
    rm -rf "$WORK/game"; mkdir -p "$WORK/game"
    whole "$WORK/before" "$BEFORE/bin/install_bench" install "$WORK/object.zst" "$SIZE" "$HASH" "$WORK/game"
    echo "  pair $i: before $(tail -1 "$WORK/before") s ($(tail -1 "$WORK/before.cpu") CPU-s)"
  fi
  rm -rf "$WORK/game"; mkdir -p "$WORK/game"
  WHOLE_OUT=$WORK/out.txt whole "$WORK/ours" "$BENCH" install "$WORK/object.zst" "$SIZE" "$HASH" "$WORK/game"
  sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$WORK/out.txt" >>"$WORK/kib"
  rm -rf "$WORK/game"
  WHOLE_OUT=$WORK/out.txt whole "$WORK/base" \
    sh -c 'zstd -dcq "$1" | tee "$2" | openssl dgst -sha256 -r' sh "$WORK/object.zst" "$WORK/decoded"
  [ "$(cut -d' ' -f1 "$WORK/out.txt")" = "$HASH" ] || { echo "baseline digest differs"; exit 1; }
  rm -f "$WORK/decoded"
  echo "  pair $i: launcher $(tail -1 "$WORK/ours") s ($(tail -1 "$WORK/ours.cpu") CPU-s)," \
       "baseline $(tail -1 "$WORK/base") s ($(tail -1 "$WORK/base.cpu") CPU-s); load $(load_now)"
done
report "seconds, whole processes: decode + verify + write of $MIB MiB" "$WORK/ours" "$WORK/base" "≤ 0.75"
report "CPU seconds (user + system)" "$WORK/ours.cpu" "$WORK/base.cpu"
echo "  launcher peak RSS median $(($(median < "$WORK/kib") / 1024)) MiB"
if [ -n "${BEFORE:-}" ]; then
  summary "launcher, before ($BEFORE)" "$WORK/before"
  echo "  ratio now ÷ before (medians, lower is better): $(ratio "$WORK/ours" "$WORK/before"); load average $(load_now)"
  summary "CPU seconds, before" "$WORK/before.cpu"
fi
echo "load average at the end: $(load_now)"
