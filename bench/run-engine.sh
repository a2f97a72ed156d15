#!/usr/bin/env bash
# Update-engine benchmarks beside their public baselines, on data made in a scratch folder. Launcher and
# baseline run alternately (A B A B ...) in one script run, each in a fresh process; the figures are the
# first run and the median, and the ratio is baseline time / launcher time (above 1: the launcher is faster).
#   bench/run-engine.sh [BUILD_DIR] [ROUNDS]   (default: build-bench, configured with benchmarks on; 3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-bench}"
rounds="${2:-3}"
if [ ! -x "$build/bin/scan_bench" ] || [ ! -x "$build/bin/manifest_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_BENCH=ON -DVL_BUILD_TESTS=OFF \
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
echo "load: $(uptime | sed 's/.*load average/load average/')"

seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }
median() { sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ratio() { awk -v b="$1" -v o="$2" 'BEGIN{printf "%.2f", b/o}'; }
# report NAME FILE: first run and median of the seconds in FILE (one per line).
report() { printf "%-44s first %6.3f s  median %6.3f s\n" "$1" "$(head -1 "$2")" "$(median < "$2")"; }

echo "== hash scan, 2 GiB in 256 files, page cache warm"
"$scan" gen-big "$work/big"
cat "$work"/big/* >/dev/null
one="find '$work/big' -type f -print0 | xargs -0 openssl dgst -sha256"
four="find '$work/big' -type f -print0 | xargs -0 -P4 -n64 openssl dgst -sha256"
: >"$work/h-ours"; : >"$work/h-one"; : >"$work/h-four"
for _ in $(seq "$rounds"); do
  "$scan" hash "$work/big" | awk '{print $2}' >>"$work/h-ours"
  seconds sh -c "$four" >>"$work/h-four"
  seconds sh -c "$one" >>"$work/h-one"
done
report "launcher hash scan (4 jobs)" "$work/h-ours"
report "baseline 4 x openssl dgst -sha256 (xargs -P4)" "$work/h-four"
report "baseline openssl dgst -sha256 (one stream)" "$work/h-one"
echo "ratio vs 4 processes: $(ratio "$(median < "$work/h-four")" "$(median < "$work/h-ours")")" \
     " vs one stream: $(ratio "$(median < "$work/h-one")" "$(median < "$work/h-ours")")"
rm -rf "$work/big"

echo "== quick check, 100,000 unchanged files"
"$scan" gen-many "$work/many"
find "$work/many" -type f -printf '%s %T@\n' >/dev/null
: >"$work/q-ours"; : >"$work/q-find"
for _ in $(seq "$rounds"); do
  "$scan" quick "$work/many" | awk '{print $2}' >>"$work/q-ours"
  seconds find "$work/many" -type f -printf '%s %T@\n' >>"$work/q-find"
done
report "launcher quick check (in-process)" "$work/q-ours"
report "baseline find -printf '%s %T@' (whole process)" "$work/q-find"
echo "ratio: $(ratio "$(median < "$work/q-find")" "$(median < "$work/q-ours")")"

echo "== signed 100,000-file manifest"
"$man" gen "$work/manifest"
"$man" nlohmann "$work/manifest" || echo "(nlohmann-json not found at configure time)"
: >"$work/m-ours"; : >"$work/m-py"
for _ in $(seq "$rounds"); do
  # The first verify + parse + validate in a fresh process is what a launcher pays.
  "$man" ours "$work/manifest" | sed -n 's/.*first run in the process \([0-9.]*\).*/\1/p' >>"$work/m-ours"
  "$py" -c 'import json,sys,time
t=time.perf_counter(); json.load(open(sys.argv[1])); print("%.3f" % (time.perf_counter()-t))' \
    "$work/manifest/manifest.json" >>"$work/m-py"
done
report "launcher verify + parse + validate" "$work/m-ours"
report "baseline $py json.load (in-process)" "$work/m-py"
echo "ratio: $(ratio "$(median < "$work/m-py")" "$(median < "$work/m-ours")")"
