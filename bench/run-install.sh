#!/usr/bin/env bash
# Installing, in pairs (launcher then baseline, each a fresh process, at least 5 pairs):
#  1. one large object (decode, SHA-256 check, write), both sides timed as whole processes by GNU time:
#     the launcher's install_bench against `zstd -d` into a file followed by `openssl dgst -sha256` of it;
#  2. COUNT small files (default 100,000, mostly 1-64 KiB) from blocks, both sides timed inside their process
#     from the first folder opened to the last file in place, four threads each: the launcher's block
#     installer against plain writes of the same decoded files (`openat` of a temporary name, `write`,
#     `close`, `renameat`, one folder handle per folder), wall time and CPU time (user + system, all
#     threads); then the launcher's system calls per file, counted by strace.
# Neither side flushes; the page cache stays as it is (the inputs are read once before the pairs).
#   bench/run-install.sh [build-folder] [size-in-MiB, 0 to skip] [pairs] [count]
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
# The many-files runs stay on the disk until the end: about 16 KiB a file for every run, with a quarter more
# kept free for the others working on the machine.
NEED_KIB=$((PAIRS * 2 * COUNT * 16 * 5 / 4))
FREE_KIB=$(df -Pk "$WORK" | awk 'NR==2{print $4}')
if [ "$FREE_KIB" -lt "$NEED_KIB" ]; then
  echo "need about $((NEED_KIB / 1048576)) GiB free at $WORK for $PAIRS pairs of $COUNT files;" \
       "$((FREE_KIB / 1048576)) GiB free" >&2
  exit 2
fi

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
     "$(free -g | awk '/Mem:/{print $2}') GiB RAM, $(df -T "$WORK" | awk 'NR==2{print $2}') at $WORK"
echo "load average at the start: $(load_now)"

# "seconds peak-KiB" of one whole process.
timed() { /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >"$WORK/out.txt"; cat "$WORK/time.txt"; }

if [ "$MIB" -gt 0 ]; then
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
fi

echo
echo "== $COUNT small files (64 B to 64 KiB, mostly 1-64 KiB; 100 to a folder), 4 threads each side"
for f in many-ours many-base cpu-ours cpu-base; do : >"$WORK/$f"; done
# Each run writes into a folder of its own: deleting 100,000 files between runs would cost more than the
# runs on a busy disk. They all go at the end (the disk was checked for room at the start).
for i in $(seq "$PAIRS"); do
  for side in ours base; do
    mkdir -p "$WORK/many/$side-$i"
    "$BENCH" many "$side" "$COUNT" "$WORK/many/$side-$i" >"$WORK/out.txt"
    awk '{print $2}' "$WORK/out.txt" >>"$WORK/many-$side"
    awk '{print $4}' "$WORK/out.txt" >>"$WORK/cpu-$side"
  done
  echo "  pair $i: launcher $(tail -1 "$WORK/many-ours") s, baseline $(tail -1 "$WORK/many-base") s; load $(load_now)"
done
report "seconds in the process" "$WORK/many-ours" "$WORK/many-base" "≤ 1.5"
report "CPU seconds in the process (user + system, all threads)" "$WORK/cpu-ours" "$WORK/cpu-base"

if command -v strace >/dev/null; then
  # Counted on a tenth of the files, between the two looks at the process's CPU time (getrusage) that bound
  # the timed part: the set-up (files and blocks made in memory) is left out.
  N=$((COUNT / 10)); mkdir -p "$WORK/game"
  strace -f -o "$WORK/strace.log" "$BENCH" many ours "$N" "$WORK/game" >/dev/null
  awk '/getrusage\(/ { n++; next } n == 1 && !/resumed>/ && !/^[0-9]+ +(\+\+\+|---)/ {
         sub(/^[0-9]+ +/, ""); sub(/\(.*/, ""); calls[$0]++; total++ }
       END { printf "launcher system calls per small file: %.2f (strace -f, %d files; goal ≤ 8)\n", total / n_files, n_files
             for (c in calls) if (calls[c] >= n_files / 100) printf "  %s: %d\n", c, calls[c] }' \
    n_files="$N" "$WORK/strace.log"
fi
echo "load average at the end: $(load_now)"
