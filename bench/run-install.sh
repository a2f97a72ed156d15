#!/usr/bin/env bash
# Installing one large object (decode, SHA-256 check, write) against the public baseline doing the same
# work in two steps: `zstd -d` into a file, then `openssl dgst -sha256` of that file. Warm page cache;
# launcher and baseline alternate (A B A B ...), each run a fresh process; first run and median of each,
# their ratio (baseline / launcher, above 1: the launcher is faster) and peak memory.
#   bench/run-install.sh [build-folder] [size-in-MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MIB=${2:-512}
RUNS=${3:-3}
SIZE=$((MIB * 1024 * 1024))

cmake -S . -B "$BUILD" -G Ninja -DVL_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target install_bench >/dev/null
BENCH="$BUILD/bin/install_bench"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vl-install-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$BENCH" gen "$WORK/content" "$SIZE"
zstd -q -3 -T0 "$WORK/content" -o "$WORK/object.zst"
HASH=$(openssl dgst -sha256 -r "$WORK/content" | cut -d' ' -f1)
rm -f "$WORK/content"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
     "$(free -g | awk '/Mem:/{print $2}') GiB RAM, $(df -T "$WORK" | awk 'NR==2{print $2}') at $WORK"
echo "load: $(uptime | sed 's/.*load average/load average/')"
echo "object: $MIB MiB content, $(( $(stat -c %s "$WORK/object.zst") / 1024 / 1024 )) MiB zstd level 3"

# "seconds peak_kib" of one command, via GNU time when present, else seconds only.
measure() {
  if [ -x /usr/bin/time ]; then
    sync
    /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >"$WORK/out.txt"
    cat "$WORK/time.txt"
  else
    local s e
    sync
    s=$(date +%s.%N); "$@" >"$WORK/out.txt"; e=$(date +%s.%N)
    echo "$(echo "$e - $s" | bc) ?"
  fi
}

median() { sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Warm the cache once for both sides.
cat "$WORK/object.zst" >/dev/null

ours=() base=()
for i in $(seq "$RUNS"); do
  rm -rf "$WORK/game"
  mkdir -p "$WORK/game"
  ours+=("$(measure "$BENCH" install "$WORK/object.zst" "$SIZE" "$HASH" "$WORK/game")")
  cp "$WORK/out.txt" "$WORK/self.txt"
  rm -f "$WORK/decoded"
  d=$(measure zstd -d -q -f "$WORK/object.zst" -o "$WORK/decoded")
  h=$(measure openssl dgst -sha256 "$WORK/decoded")
  base+=("$(awk -v a="$d" -v b="$h" 'BEGIN{split(a,x," ");split(b,y," ");printf "%.2f %d %d", x[1]+y[1], x[2], y[2]}')")
done

echo
echo "run  install_bench: s  peak-KiB | zstd -d + openssl dgst: s  zstd-peak-KiB  openssl-peak-KiB"
for i in $(seq 0 $((RUNS - 1))); do
  printf "%-4s %-28s | %s\n" "$((i + 1))" "${ours[$i]}" "${base[$i]}"
done
echo
secs_of() { printf '%s\n' "$@" | awk '{print $1}'; }
OURS=$(secs_of "${ours[@]}" | median)
BASE=$(secs_of "${base[@]}" | median)
echo "launcher: first $(secs_of "${ours[0]}") s, median $OURS s (peak KiB of the whole process in the table)"
echo "baseline: first $(secs_of "${base[0]}") s, median $BASE s"
echo "ratio baseline / launcher (medians): $(awk -v b="$BASE" -v o="$OURS" 'BEGIN{printf "%.2f", b/o}')"
echo "in-process figures of the last install_bench run: $(cat "$WORK/self.txt")"
