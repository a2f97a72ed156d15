#!/bin/bash
# Reports, in pairs (launcher, then baseline, each a whole process timed by GNU time; at least 5 pairs),
# medians, spreads and the ratio ours ÷ baseline (lower is better), with the load average:
#  - crash-dump compression at level 19 of the same 64 MiB dump-like file, one thread each (the launcher's
#    crash_bench; `zstd -19 -T1`);
#  - the process list read twice, as one machine sample does (crash_bench --procs; two `ps` runs).
#   bench/run-reports.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/pairs.sh"
build=${1:-build}
pairs=${2:-5}
check_pairs "$pairs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average at the start: $(load_now)"
# A dump-like file: repeated stack text with a share of random bytes.
python3 - "$work/crash.dmp" <<'PY'
import os, sys, random
random.seed(7)
line = b"stack frame 0x00401000 Game.exe!Render+0x1c\n"
out = bytearray()
while len(out) < 64 << 20:
    out += line * 64
    out += os.urandom(256)
open(sys.argv[1], "wb").write(out[:64 << 20])
PY
cat "$work/crash.dmp" >/dev/null

# "seconds peak-KiB" of one whole process.
timed() { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null; cat "$work/time.txt"; }

echo
echo "== dump compression, level 19, 64 MiB"
: >"$work/z-ours"; : >"$work/z-base"; : >"$work/z-ours-kib"; : >"$work/z-base-kib"
for _ in $(seq "$pairs"); do
  read -r s k < <(timed "$build/bin/crash_bench" "$work/crash.dmp"); echo "$s" >>"$work/z-ours"; echo "$k" >>"$work/z-ours-kib"
  read -r s k < <(timed zstd -q -19 -T1 -f "$work/crash.dmp" -o "$work/crash.zst"); echo "$s" >>"$work/z-base"; echo "$k" >>"$work/z-base-kib"
done
report "seconds, whole processes, one thread each" "$work/z-ours" "$work/z-base"
echo "  peak RSS medians: launcher $(median < "$work/z-ours-kib") KiB, zstd $(median < "$work/z-base-kib") KiB;" \
     "zstd -19 output $(stat -c %s "$work/crash.zst") bytes"

echo
echo "== process list read twice ($(ls /proc | grep -c '^[0-9]') processes)"
: >"$work/p-ours"; : >"$work/p-base"
for _ in $(seq "$pairs"); do
  timed "$build/bin/crash_bench" --procs | cut -d' ' -f1 >>"$work/p-ours"
  timed sh -c 'ps -e -o pid,comm,time,rss >/dev/null; ps -e -o pid,comm,time,rss >/dev/null' | cut -d' ' -f1 >>"$work/p-base"
done
report "seconds, whole processes" "$work/p-ours" "$work/p-base"
echo "load average at the end: $(load_now)"
