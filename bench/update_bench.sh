#!/usr/bin/env bash
# The update engine against public baselines, on 127.0.0.1:
#  1. first install of a 1 GiB release (2,000 small files packed in blocks, 20 large files as objects)
#     through check + update, against one `curl --parallel` fetching every content, then `zstd -d` and
#     `openssl dgst` over many files per process (update_baseline.sh);
#  2. peak resident memory of the launcher during that install (target: 6 × the largest block + 128 MiB);
#  3. a check of an unchanged 100,000-file installation (cache hits only), each run a fresh process,
#     alternating with `find -printf '%s %T@'` over the same folder and with its two parts measured
#     in-process on the same data (the quick check of the folder, and verify + parse + validate of the same
#     manifest, first run in a fresh process): goal, check ≤ 1.2 × the parts' sum. The install of that
#     release gives the peak memory for 100,000 files against the same bound as in 2.
#   bench/update_bench.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${1:-build}
BIN="$BUILD/bin"
# The system interpreter: a version-manager shim in front of it adds its own start-up to every call.
PY=/usr/bin/python3
for t in vl-invoke vl-publish vl-patch-server scan_bench manifest_bench; do
  [ -x "$BIN/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vl-update-bench-XXXXXX")
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), nproc $(nproc)," \
     "$(free -g | awk '/Mem:/{print $2}') GiB RAM, $(df -T "$WORK" | awk 'NR==2{print $2}') at $WORK"
echo "load: $(uptime | sed 's/.*load average/load average/')"

"$BIN/vl-publish" keygen "$WORK/key" > "$WORK/pub"
sed "s#@VL_PUBLIC_KEY@#$(cat "$WORK/pub")#; s#@VL_GAME_TOKEN@#VLM7Q2K9XA#" "$SRC/config/launcher.json" > "$WORK/config.json"

serve() {  # serve RELEASE_DIR: starts the server, sets URL
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  "$BIN/vl-patch-server" --root "$1" > "$WORK/server.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q listening "$WORK/server.out" 2>/dev/null && break; sleep 0.05; done
  URL="http://127.0.0.1:$(head -1 "$WORK/server.out" | sed 's/.*://')/"
}

# check + update in one launcher; prints the launcher's output lines. Peak memory via GNU time.
install_release() {  # install_release GAME_DIR
  { echo '{"cmd":"check","args":{"full":false}}'; sleep 0.2
    while ! grep -q '"cmd":"check"' "$WORK/run.out" 2>/dev/null; do sleep 0.05; done
    echo '{"cmd":"update"}'
    while ! grep -q '"cmd":"update"' "$WORK/run.out" 2>/dev/null; do sleep 0.05; done; } |
    VL_PATCH_URL=$URL VL_GAME_DIR=$1 /usr/bin/time -f "%e %M" -o "$WORK/time.out" \
      "$BIN/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
}

echo "== first install: 1 GiB release"
"$PY" "$SRC/bench/update_gen.py" "$WORK/rel" 2000 262000 20 26843545
# 2,000 × 262,000 B = 500 MiB of small files in blocks of at most 4 MiB; 20 × 25.6 MiB = 512 MiB as objects.
"$BIN/vl-publish" release --key "$WORK/key" --from "$WORK/rel" --out "$WORK/out" --version 1.0 --seq 1 \
  --block-max-bytes $((4 * 1024 * 1024)) --game-exe system/Game.exe
LARGEST_BLOCK=$(find "$WORK/out/objects/blocos" -type f -printf '%s\n' | sort -n | tail -1)
BLOCKS=$(find "$WORK/out/objects/blocos" -type f | wc -l)
serve "$WORK/out"
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
rm -f "$WORK/run.out"
install_release "$WORK/game"
read -r SECS PEAK_KIB < "$WORK/time.out"
grep -q '"cmd":"update","ok":{"state":"ready"' "$WORK/run.out" || { echo "update failed:"; grep '"cmd"' "$WORK/run.out"; exit 1; }
BYTES=$(du -sb "$WORK/rel" | cut -f1)
echo "launcher: $SECS s (check + update), $(awk -v b="$BYTES" -v s="$SECS" 'BEGIN{printf "%.0f", b/1048576/s}') MiB/s installed," \
     "peak RSS $((PEAK_KIB / 1024)) MiB; $BLOCKS blocks, largest $((LARGEST_BLOCK / 1024)) KiB;" \
     "target ≤ $(( (6 * LARGEST_BLOCK + 128 * 1048576) / 1048576 )) MiB"

# The baseline fetches every content once as an object (the launcher takes the blocks whole instead).
"$PY" -c 'import json,sys; b=open(sys.argv[1],"rb").read(); m=json.loads(b[b.index(b"\n")+1:]); print("\n".join(sorted({f["h"] for f in m["files"]})))' \
  "$WORK/out/manifest.vl" > "$WORK/hashes"
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
START=$(date +%s.%N)
bash "$SRC/bench/update_baseline.sh" "$URL" "$WORK/hashes" "$WORK/baseline"
END=$(date +%s.%N)
BASE=$(awk -v a="$START" -v b="$END" 'BEGIN{printf "%.2f", b-a}')
echo "baseline curl --parallel, then zstd -d and openssl dgst (256 files per process, 4 at a time): $BASE s"
echo "ratio baseline / launcher: $(awk -v b="$BASE" -v o="$SECS" 'BEGIN{printf "%.2f", b/o}')"
rm -rf "$WORK/baseline" "$WORK/game" "$WORK/rel" "$WORK/out"

echo "== check of an unchanged 100,000-file installation"
"$PY" "$SRC/bench/update_gen.py" "$WORK/rel" 100000 200 1 4096
"$BIN/vl-publish" release --key "$WORK/key" --from "$WORK/rel" --out "$WORK/out" --version 1.0 --seq 1 \
  --block-max-bytes $((4 * 1024 * 1024)) --game-exe system/Game.exe >/dev/null
serve "$WORK/out"
LARGEST_BLOCK=$(find "$WORK/out/objects/blocos" -type f -printf '%s\n' | sort -n | tail -1)
rm -f "$WORK/run.out"
install_release "$WORK/game"
grep -q '"cmd":"update","ok":{"state":"ready"' "$WORK/run.out" || { echo "install failed"; exit 1; }
read -r SECS PEAK_KIB < "$WORK/time.out"
echo "install of 100,001 files: $SECS s, peak RSS $((PEAK_KIB / 1024)) MiB;" \
     "bound 6 × largest block ($((LARGEST_BLOCK / 1024)) KiB) + 128 MiB = $(( (6 * LARGEST_BLOCK + 128 * 1048576) / 1048576 )) MiB"
# The manifest part reads the release's own signed manifest, its message and its key.
mkdir -p "$WORK/man"
cp "$WORK/out/manifest.vl" "$WORK/man/manifest.vl"
tail -n +2 "$WORK/out/manifest.vl" > "$WORK/man/manifest.json"
cp "$WORK/pub" "$WORK/man/key.txt"
: >"$WORK/c-ours"; : >"$WORK/c-find"; : >"$WORK/c-quick"; : >"$WORK/c-man"
for run in 1 2 3 4 5; do
  echo '{"cmd":"check","args":{"full":false}}' |
    VL_PATCH_URL=$URL VL_GAME_DIR=$WORK/game /usr/bin/time -f "%e %M" -o "$WORK/time.out" \
      "$BIN/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
  grep -q '"state":"ready"' "$WORK/run.out" || { echo "check failed"; cat "$WORK/run.out"; exit 1; }
  read -r SECS PEAK_KIB < "$WORK/time.out"
  echo "$SECS" >>"$WORK/c-ours"
  echo "check run $run: $SECS s (process start to answer, manifest of 100,001 files included), peak RSS $((PEAK_KIB / 1024)) MiB"
  /usr/bin/time -f "%e" -o "$WORK/time.out" find "$WORK/game" -type f -printf '%s %T@\n' >/dev/null
  cat "$WORK/time.out" >>"$WORK/c-find"
  "$BIN/scan_bench" quick "$WORK/game" | awk '{print $2}' >>"$WORK/c-quick"
  "$BIN/manifest_bench" ours "$WORK/man" | sed -n 's/.*first run in the process \([0-9.]*\).*/\1/p' >>"$WORK/c-man"
done
median() { sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
OURS=$(median < "$WORK/c-ours")
FIND=$(median < "$WORK/c-find")
QUICK=$(median < "$WORK/c-quick")
MAN=$(median < "$WORK/c-man")
echo "check: first $(head -1 "$WORK/c-ours") s, median $OURS s; baseline find -printf: first $(head -1 "$WORK/c-find") s," \
     "median $FIND s; ratio $(awk -v b="$FIND" -v o="$OURS" 'BEGIN{printf "%.2f", b/o}')"
echo "parts in-process: quick check median $QUICK s, verify + parse + validate (first run) median $MAN s;" \
     "check / parts' sum $(awk -v c="$OURS" -v q="$QUICK" -v m="$MAN" 'BEGIN{printf "%.2f", c/(q+m)}') (goal ≤ 1.2)"
