#!/bin/sh
# Builds the page into a folder of the build tree (web/dist is left as it is), and its preview, answered
# from sample data, into another.
#   build_page.sh WEB_FOLDER OUT_FOLDER SAMPLE_FOLDER
set -eu
web="$1"
out="$2"
sample="$3"
cd "$web"
# A fresh checkout has no packages yet; an installed tree is used as it stands.
if [ ! -f node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build -- --outDir "$out" --emptyOutDir --logLevel warn
# The same sources, already type-checked above.
node_modules/.bin/vite build --mode sample --outDir "$sample" --emptyOutDir --logLevel warn
