#!/usr/bin/env bash
# Fuzzes the JSON readers with AFL++: builds every target under tests/fuzz with its instrumenting compiler
# plus address and undefined-behaviour sanitizers into build-fuzz, runs each for SECONDS (default 60), at
# most PARALLEL (default 1) at a time, and exits 1 when any input crashed one. Crashing inputs stay in
# build-fuzz/findings/<run>/<target>/default/crashes; replay one with build-fuzz/fuzz/fuzz_<target> FILE.
#   scripts/fuzz.sh [SECONDS_PER_TARGET [PARALLEL]]
set -euo pipefail

secs=${1:-60}
parallel=${2:-1}
[[ $secs =~ ^[0-9]+$ && $secs -gt 0 && $parallel =~ ^[0-9]+$ && $parallel -gt 0 ]] ||
  { echo "usage: $0 [SECONDS_PER_TARGET [PARALLEL]]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

if ! command -v afl-fuzz >/dev/null || ! command -v afl-g++ >/dev/null; then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get install -y --no-install-recommends afl++
fi

# afl-g++ instruments at the assembler step, which needs no compiler plugin matching the installed GCC.
export AFL_QUIET=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=afl-gcc -DCMAKE_CXX_COMPILER=afl-g++ \
  -DVL_FUZZ=ON -DVL_SANITIZE=ON -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF -DVL_BUILD_SHELL=OFF \
  -DVL_BUILD_PAGE=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j4

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
run="$build/findings/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$run"
# fuzz_one TARGET: runs one target and prints its figures; fails when the fuzzer stopped or found a crash.
fuzz_one() {
  local t=$1 out="$run/$1"
  if ! afl-fuzz -V "$secs" -m none -t 2000 -i "$root/tests/fuzz/seeds/$t" -o "$out" -- "$build/fuzz/fuzz_$t" \
    >"$out.log" 2>&1; then
    echo "fuzz_$t: the fuzzer stopped with an error, see $out.log" >&2
    tail -5 "$out.log" >&2
    return 1
  fi
  local stats="$out/default/fuzzer_stats" execs paths crashes hangs
  execs=$(awk -F' *: *' '$1=="execs_done"{print $2}' "$stats")
  paths=$(awk -F' *: *' '$1=="corpus_count"{print $2}' "$stats")
  crashes=$(find "$out/default/crashes" -name 'id:*' | wc -l)
  hangs=$(find "$out/default/hangs" -name 'id:*' | wc -l)
  echo "fuzz_$t: $execs runs, $paths inputs in the corpus, $crashes crashes, $hangs hangs"
  if [[ $crashes -gt 0 ]]; then
    echo "fuzz_$t: crashing inputs kept in $out/default/crashes" >&2
    return 1
  fi
}

# Each target leaves its verdict in a file, so none is lost to the order in which they end.
for seeds in "$root"/tests/fuzz/seeds/*/; do
  t=$(basename "$seeds")
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  echo "== fuzz_$t for ${secs}s"
  (fuzz_one "$t" && touch "$run/$t.clean") &
done
wait
failed=0
for seeds in "$root"/tests/fuzz/seeds/*/; do
  [[ -e "$run/$(basename "$seeds").clean" ]] || failed=1
done
exit "$failed"
