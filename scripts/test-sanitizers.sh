#!/usr/bin/env bash
# Builds the native side with sanitizers and runs its tests there; CI (.ci/run) runs it after scripts/test.sh.
#   address: address and undefined-behaviour sanitizers (build-asan), every unit and integration test;
#   thread:  the thread sanitizer (build-tsan), the multi-threaded tests (VL_THREAD_TESTS, tests/CMakeLists.txt).
# Each build is the CMake preset of its name (CMakePresets.json: asan, tsan), which holds the whole definition:
# lean builds (no window, page or benchmarks), the sanitizers' options and the suppressions, each with its
# reason, in scripts/sanitizers/. This script adds ccache where installed. Any finding fails the test that
# tripped it (built with -fno-sanitize-recover=all).
#   scripts/test-sanitizers.sh [address|thread]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
JOBS="${JOBS:-$(nproc)}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  export CCACHE_NOHASHDIR=1  # as in scripts/test.sh
fi

for kind in "${kinds[@]}"; do
  case "$kind" in
    address) preset=asan ;;
    thread) preset=tsan ;;
    *) echo "usage: $0 [address|thread]..." >&2; exit 2 ;;
  esac
  echo "== $kind sanitizer: preset $preset"
  cmake --preset "$preset" "${launcher[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS"
done
