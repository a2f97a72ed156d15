#!/usr/bin/env bash
# Builds the native side with sanitizers and runs its tests there; CI (.ci/run) runs it after scripts/test.sh.
#   address: address and undefined-behaviour sanitizers (build-asan), every unit and integration test;
#   thread:  the thread sanitizer (build-tsan), the multi-threaded tests (VL_THREAD_TESTS, tests/CMakeLists.txt).
# Lean builds: no window, page or benchmarks, and ccache where installed. Any finding fails the test that
# tripped it (built with -fno-sanitize-recover=all); suppressions, each with its reason, are in
# scripts/sanitizers/.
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

supp="$root/scripts/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="second_deadlock_stack=1:halt_on_error=1:suppressions=$supp/tsan.supp:print_suppressions=0"

for kind in "${kinds[@]}"; do
  case "$kind" in
    address) build=build-asan ;;
    thread) build=build-tsan ;;
    *) echo "usage: $0 [address|thread]..." >&2; exit 2 ;;
  esac
  echo "== $kind sanitizer: $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" -DVL_SANITIZE="$kind" \
    -DVL_BUILD_SHELL=OFF -DVL_BUILD_PAGE=OFF -DVL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$JOBS"
  ctest --test-dir "$build" -L 'unit|integration' --output-on-failure -j "$JOBS"
done
