#!/usr/bin/env bash
# Update-engine benchmarks beside their public baselines, on data made in a scratch folder.
#   bench/run-engine.sh [BUILD_DIR]      (default: build-bench, configured with benchmarks on)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-bench}"
if [ ! -x "$build/bin/scan_bench" ] || [ ! -x "$build/bin/manifest_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_BENCH=ON -DVL_BUILD_TESTS=OFF \
        -DVL_BUILD_SHELL=OFF -DVL_BUILD_PAGE=OFF >/dev/null
  cmake --build "$build" --target scan_bench manifest_bench >/dev/null
fi
scan="$build/bin/scan_bench"
man="$build/bin/manifest_bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/vl-engine-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R'

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"

seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }

echo "== hash scan, 2 GiB in 256 files, page cache warm"
"$scan" gen-big "$work/big"
cat "$work"/big/* >/dev/null
"$scan" hash "$work/big"
echo "baseline openssl dgst -sha256 (one stream): $(seconds sh -c "find '$work/big' -type f -print0 | xargs -0 openssl dgst -sha256") s"

echo "== quick check, 100,000 unchanged files"
"$scan" gen-many "$work/many"
find "$work/many" -type f -printf '%s %T@\n' >/dev/null
"$scan" quick "$work/many"
echo "baseline find -printf '%s %T@': $(seconds find "$work/many" -type f -printf '%s %T@\n') s"

echo "== signed 100,000-file manifest"
"$man" gen "$work/manifest"
"$man" ours "$work/manifest"
"$man" nlohmann "$work/manifest" || echo "(nlohmann-json not found at configure time)"
py=$(python3 -c 'import json,sys,time
t=time.perf_counter(); json.load(open(sys.argv[1])); print("%.3f" % (time.perf_counter()-t))' "$work/manifest/manifest.json")
echo "baseline python3 json.load: $py s (in-process), $(seconds python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/manifest/manifest.json") s (whole process)"
