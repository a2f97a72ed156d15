#!/bin/sh
# Builds the page into a folder of the build tree (web/dist is left as it is).
#   build_page.sh WEB_FOLDER OUT_FOLDER
set -eu
web="$1"
out="$2"
cd "$web"
# A fresh checkout has no packages yet; an installed tree is used as it stands.
if [ ! -f node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build -- --outDir "$out" --emptyOutDir --logLevel warn
