#!/usr/bin/env bash
# Update-engine benchmarks beside their baselines, on data made in a scratch folder, in pairs (launcher,
# then baseline, each a fresh process; at least 5 pairs): medians, spreads and the ratio ours ÷ baseline
# (lower is better), with the load average. Each pair times both sides the same way and gives them the
# same threads and the same work:
#  - hash scan of 2 GiB in 256 files, page cache warm: both whole processes, 4 at a time (the launcher's 4
#    hashing jobs; 4 `openssl dgst -sha256` processes through xargs -P4);
#  - quick check of 100,000 unchanged files: both inside their process, pinned to the same cores
#    (BENCH_CORES, default 0-3), 4 threads over the same paths taking chunks as they free up (the launcher's
#    quick check against a cache describing every file; a plain `fstatat` of each path);
#  - a signed 100,000-file manifest: both inside their process, one thread (verify + parse + validate, the
#    first run in a fresh process; Python's json.load of the same message).
# With BEFORE_BUILD_DIR (a build of an earlier commit with the same benchmarks), each pair gains a third run,
# that build's launcher side on the same data, and each test reports the ratio now ÷ before as well.
#   bench/run-engine.sh [BUILD_DIR] [PAIRS] [BEFORE_BUILD_DIR]   (default: build-bench, configured with
#   benchmarks on; 5 pairs; no before)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
source "$here/pairs.sh"
build="${1:-$root/build-bench}"
pairs="${2:-5}"
before="${3:-}"
check_pairs "$pairs"
if [ -n "$before" ] && { [ ! -x "$before/bin/scan_bench" ] || [ ! -x "$before/bin/manifest_bench" ]; }; then
  echo "no scan_bench and manifest_bench in $before/bin" >&2
  exit 2
fi
if [ ! -x "$build/bin/scan_bench" ] || [ ! -x "$build/bin/manifest_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_BUILD_BENCH=ON -DVL_BUILD_TESTS=OFF \
        -DVL_BUILD_SHELL=OFF -DVL_BUILD_PAGE=OFF >/dev/null
  cmake --build "$build" --target scan_bench manifest_bench >/dev/null
fi
scan="$build/bin/scan_bench"
man="$build/bin/manifest_bench"
# The system interpreter: a version-manager shim in front of it adds its own start-up to every call.
py=/usr/bin/python3
work="$(mktemp -d "${TMPDIR:-/tmp}/vl-engine-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R'

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average at the start: $(load_now)"

seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }

# versus NAME NOW_FILE BEFORE_FILE: the earlier build's summary and the ratio now ÷ before.
versus() {
  [ -n "$before" ] || return 0
  summary "launcher, before ($before)" "$3"
  echo "  ratio now ÷ before (medians, lower is better): $(ratio "$2" "$3"); load average $(load_now)"
}

echo
echo "== hash scan, 2 GiB in 256 files, page cache warm"
"$scan" gen-big "$work/big"
cat "$work"/big/* >/dev/null
four="find '$work/big' -type f -print0 | xargs -0 -P4 -n64 openssl dgst -sha256"
: >"$work/h-ours"; : >"$work/h-base"; : >"$work/h-before"
for _ in $(seq "$pairs"); do
  seconds pinned "$scan" hash "$work/big" >>"$work/h-ours"
  seconds pinned sh -c "$four" >>"$work/h-base"
  [ -z "$before" ] || seconds pinned "$before/bin/scan_bench" hash "$work/big" >>"$work/h-before"
done
report "hash scan, seconds, whole processes, 4 at a time" "$work/h-ours" "$work/h-base"
versus "hash scan" "$work/h-ours" "$work/h-before"
rm -rf "$work/big"

echo
echo "== quick check, 100,000 unchanged files"
"$scan" gen-many "$work/many"
"$scan" walk "$work/many" >/dev/null
: >"$work/q-ours"; : >"$work/q-base"; : >"$work/q-before"
for _ in $(seq "$pairs"); do
  pinned "$scan" quick "$work/many" | awk '{print $2}' >>"$work/q-ours"
  pinned "$scan" walk "$work/many" | awk '{print $2}' >>"$work/q-base"
  [ -z "$before" ] || pinned "$before/bin/scan_bench" quick "$work/many" | awk '{print $2}' >>"$work/q-before"
done
report "quick check, seconds in the process, 4 threads" "$work/q-ours" "$work/q-base" "≤ 1.1"
versus "quick check" "$work/q-ours" "$work/q-before"
rm -rf "$work/many"

echo
echo "== signed 100,000-file manifest"
"$man" gen "$work/manifest"
: >"$work/m-ours"; : >"$work/m-base"; : >"$work/m-before"
first_run() { "$1" ours "$work/manifest" | sed -n 's/.*first run in the process \([0-9.]*\).*/\1/p'; }
for _ in $(seq "$pairs"); do
  first_run "$man" >>"$work/m-ours"
  "$py" -c 'import json,sys,time
t=time.perf_counter(); json.load(open(sys.argv[1])); print("%.3f" % (time.perf_counter()-t))' \
    "$work/manifest/manifest.json" >>"$work/m-base"
  [ -z "$before" ] || first_run "$before/bin/manifest_bench" >>"$work/m-before"
done
report "manifest, seconds in the process (launcher: verify + parse + validate; baseline: json.load)" \
  "$work/m-ours" "$work/m-base"
versus "manifest" "$work/m-ours" "$work/m-before"
echo "load average at the end: $(load_now)"
