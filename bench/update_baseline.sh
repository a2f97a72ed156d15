#!/usr/bin/env bash
# The baseline for a first install: every content of a release fetched by one curl process (--parallel,
# 32 transfers at a time), then decoded by zstd and hashed by openssl dgst, many files per process, four
# processes at a time, and the file system of DEST flushed at the end, as the launcher flushes the game
# folder's before it records what it wrote. Nothing is started per file. update_bench.sh runs it as the
# baseline side of its pairs.
#   bench/update_baseline.sh PATCH_URL OBJECT_LIST DEST
# OBJECT_LIST holds one content hash per line.
set -euo pipefail
URL=$1
LIST=$2
DEST=$3
mkdir -p "$DEST"
awk -v u="$URL" -v d="$DEST" 'NF {
  printf "url = \"%sobjects/%s/%s\"\noutput = \"%s/%s.zst\"\n", u, substr($1, 1, 2), $1, d, $1 }' "$LIST" >"$DEST.curl"
curl -f --no-progress-meter --parallel --parallel-max 32 --retry 4 --retry-all-errors -K "$DEST.curl"
rm -f "$DEST.curl"
find "$DEST" -name '*.zst' -print0 | xargs -0 -P4 -n256 zstd -dq --rm
find "$DEST" -type f -print0 | xargs -0 -P4 -n256 openssl dgst -sha256 -r >/dev/null
sync -f "$DEST"
