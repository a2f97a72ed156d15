#!/usr/bin/env bash
# The baseline for a first install: every content of a release fetched with curl, decoded with zstd,
# written to disk and hashed with openssl dgst, 32 at a time (xargs -P 32).
#   bench/update_baseline.sh PATCH_URL OBJECT_LIST DEST
# OBJECT_LIST holds one content hash per line.
set -euo pipefail
URL=$1
LIST=$2
DEST=$3
mkdir -p "$DEST"
export URL DEST
xargs -P 32 -I{} sh -c 'h={}; curl -sf --retry 4 --retry-all-errors "${URL}objects/$(echo $h | cut -c1-2)/$h" | zstd -dcq | tee "$DEST/$h" | openssl dgst -sha256 -r >/dev/null' < "$LIST"
