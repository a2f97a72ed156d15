#!/usr/bin/env bash
# Runs a command of the page's tools (Vitest, the browser tests) on the Node they need: the one on PATH when
# it is recent enough, else the pinned one scripts/node-env.sh installs into scripts/node. Without either it
# says so and fails, rather than letting the tools fail on an old Node without a word about it.
#   with-page-node.sh COMMAND...
set -euo pipefail
scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)"
# shellcheck source=../../scripts/node-env.sh
source "$scripts/node-env.sh"
if ! page_node_ok && [ -x "$scripts/node/node_modules/.bin/node" ]; then
  export PATH="$scripts/node/node_modules/.bin:$PATH"
fi
if ! page_node_ok; then
  echo "the page's tests need Node ^20.19 or >=22.12, and found $(node --version 2>/dev/null || echo 'no node')" \
    "on PATH and no pinned Node in $scripts/node: run 'source scripts/node-env.sh && use_page_node' once" \
    "(it installs the pinned Node there), then run the tests again" >&2
  exit 1
fi
exec "$@"
