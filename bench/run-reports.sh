#!/bin/bash
# Crash-dump compression at level 19 against `zstd -19` on the same 64 MiB dump-like file, and one
# process-list reading against `ps`. Time and peak memory from /usr/bin/time.
#   bench/run-reports.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
echo "== dump compression, level 19, 64 MiB"
/usr/bin/time -f "launcher: %e s wall, %M KiB peak" "$build/bin/crash_bench" "$work/crash.dmp"
/usr/bin/time -f "zstd -19: %e s wall, %M KiB peak" zstd -q -19 -f "$work/crash.dmp" -o "$work/crash.zst"
echo "zstd -19 output: $(stat -c %s "$work/crash.zst") bytes"
echo "== process list ($(ls /proc | grep -c '^[0-9]') processes)"
/usr/bin/time -f "launcher: %e s wall, %M KiB peak" "$build/bin/crash_bench" --procs
for i in 1 2; do
  /usr/bin/time -f "ps run $i: %e s wall, %M KiB peak" ps -e -o pid,comm,time,rss > /dev/null
done
