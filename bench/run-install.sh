#!/usr/bin/env bash
# Installing, in pairs (launcher then baseline, each a fresh process, at least 5 pairs):
#  1. one large object (decode, SHA-256 check, write), both sides timed as whole processes by GNU time:
#     the launcher's install_bench against `zstd -d` into a file followed by `openssl dgst -sha256` of it;
#  2. COUNT small files (default 100,000) from blocks, both sides timed inside their process from the first
#     folder opened to the last file in place, four threads each: the launcher's block installer against
#     plain writes of the same decoded files (`openat` of a temporary name, `write`, `close`, `renameat`,
#     one folder handle per folder); then the launcher's system calls per file, counted by strace.
# Neither side flushes; the page cache stays as it is (the inputs are read once before the pairs).
#   bench/run-install.sh [build-folder] [size-in-MiB] [pairs] [count]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
BUILD=${1:-build}
MIB=${2:-512}
PAIRS=${3:-5}
COUNT=${4:-100000}
check_pairs "$PAIRS"
SIZE=$((MIB * 1024 * 1024))

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DVL_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target install_bench >/dev/null
BENCH="$BUILD/bin/install_bench"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vl-install-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
     "$(free -g | awk '/Mem:/{print $2}') GiB RAM, $(df -T "$WORK" | awk 'NR==2{print $2}') at $WORK"
echo "load average at the start: $(load_now)"

# "seconds peak-KiB" of one whole process.
timed() { /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >"$WORK/out.txt"; cat "$WORK/time.txt"; }

echo
echo "== one large object: $MIB MiB"
"$BENCH" gen "$WORK/content" "$SIZE"
zstd -q -3 -T0 "$WORK/content" -o "$WORK/object.zst"
HASH=$(openssl dgst -sha256 -r "$WORK/content" | cut -d' ' -f1)
rm -f "$WORK/content"
echo "object: $(( $(stat -c %s "$WORK/object.zst") / 1024 / 1024 )) MiB zstd level 3"
cat "$WORK/object.zst" >/dev/null
: >"$WORK/big-ours"; : >"$WORK/big-base"; : >"$WORK/big-ours-kib"
for i in $(seq "$PAIRS"); do
  rm -rf "$WORK/game"; mkdir -p "$WORK/game"
  read -r secs kib < <(timed "$BENCH" install "$WORK/object.zst" "$SIZE" "$HASH" "$WORK/game")
  echo "$secs" >>"$WORK/big-ours"; echo "$kib" >>"$WORK/big-ours-kib"
  rm -rf "$WORK/game" "$WORK/decoded"
  read -r d _ < <(timed zstd -d -q -f "$WORK/object.zst" -o "$WORK/decoded")
  read -r h _ < <(timed openssl dgst -sha256 "$WORK/decoded")
  awk -v a="$d" -v b="$h" 'BEGIN{printf "%.2f\n", a+b}' >>"$WORK/big-base"
  rm -f "$WORK/decoded"
  echo "  pair $i: launcher $(tail -1 "$WORK/big-ours") s, baseline $(tail -1 "$WORK/big-base") s; load $(load_now)"
done
report "seconds, whole processes" "$WORK/big-ours" "$WORK/big-base"
echo "  launcher peak RSS median $(( $(median < "$WORK/big-ours-kib") / 1024 )) MiB"
rm -f "$WORK/object.zst"

echo
echo "== $COUNT small files (64 B to 4 KiB, 100 to a folder), 4 threads each side"
: >"$WORK/many-ours"; : >"$WORK/many-base"
# Each run writes into a folder of its own: deleting 100,000 files between runs would cost more than the
# runs on a busy disk. They all go at the end.
for i in $(seq "$PAIRS"); do
  for side in ours base; do
    mkdir -p "$WORK/many/$side-$i"
    "$BENCH" many "$side" "$COUNT" "$WORK/many/$side-$i" | awk '{print $2}' >>"$WORK/many-$side"
  done
  echo "  pair $i: launcher $(tail -1 "$WORK/many-ours") s, baseline $(tail -1 "$WORK/many-base") s; load $(load_now)"
done
report "seconds in the process" "$WORK/many-ours" "$WORK/many-base" "≤ 1.5"

if command -v strace >/dev/null; then
  # Counted on a tenth of the files: the set-up (blocks made in memory) calls nothing per file.
  N=$((COUNT / 10)); mkdir -p "$WORK/game"
  strace -f -c -o "$WORK/strace.txt" "$BENCH" many ours "$N" "$WORK/game" >/dev/null
  CALLS=$(awk '$NF=="total"{print $4}' "$WORK/strace.txt")
  rm -rf "$WORK/game"; mkdir -p "$WORK/game"
  strace -f -c -o "$WORK/strace0.txt" "$BENCH" many ours 100 "$WORK/game" >/dev/null
  CALLS0=$(awk '$NF=="total"{print $4}' "$WORK/strace0.txt")
  echo "launcher system calls per small file: $(awk -v a="$CALLS" -v b="$CALLS0" -v n="$N" 'BEGIN{printf "%.2f", (a-b)/(n-100)}')" \
       "(strace -f -c, $N files less 100; goal ≤ 8)"
  grep -E 'openat|write|rename|close|fstat|unlink|mkdir|mmap|munmap|brk' "$WORK/strace.txt" | awk '{print "  " $NF ": " $4}' | head -20
fi
echo "load average at the end: $(load_now)"
