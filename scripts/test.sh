#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for the project and runs every test: unit, integration, page and
# end-to-end. Usage: scripts/test.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
# npm would otherwise ask the registry now and then whether a newer npm exists, from the page's tests too.
export npm_config_update_notifier=false

scripts/install-deps.sh
source scripts/node-env.sh
use_page_node

JOBS="$(nproc)"

# The page's packages, from the lock file, when they are missing or the lock file changed; the build makes the
# page into $BUILD/page/dist, which the launcher embeds and the page's screen tests serve.
npm_ci_when_changed web
# ccache (installed by install-deps.sh) keeps a rebuild short; CI's two cores need it to stay in time.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  # A clone in another folder hits what an earlier build cached (the folder is not part of the key).
  export CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
cmake --build "$BUILD" -j "$JOBS"

# Tests start real servers on 127.0.0.1 and real processes; a few of them mount a small tmpfs (as root).
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
