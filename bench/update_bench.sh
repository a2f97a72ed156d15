#!/usr/bin/env bash
# The update engine end to end, on 127.0.0.1, in pairs (launcher, then baseline; at least 5 pairs), with
# medians, spreads, the ratio ours ÷ baseline (lower is better) and the load average:
#  1. first install of a 1 GiB release (2,000 small files packed in blocks, 20 large files as objects): the
#     launcher's check + update against update_baseline.sh (one `curl --parallel` fetching every content,
#     then `zstd -d` and `openssl dgst`, 256 files per process, 4 at a time), both whole runs timed from
#     outside, both ending with the game folder's file system flushed; the launcher's peak memory beside
#     its bound (6 × the largest block + 128 MiB);
#  2. the check of an unchanged installation of 100,000 files, then of 10,000 (cache hits only): the
#     launcher's check, process start to answer, against the sum of its parts in the same pair: the
#     manifest fetched by `curl` (a whole process: its start and the fetch), verify + parse + validate of
#     that manifest and the quick check of the folder (each inside a fresh process, first run); goal at
#     10,000 files: check ≤ 1.2 × the parts' sum. The check's peak memory at both sizes and per file.
# The page cache is never dropped; each side finds it as the pair before left it.
#   bench/update_bench.sh [build-folder] [pairs] [sections]
# sections: a comma-separated list of "install", "100000" and "10000" (default all three).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
SRC=$PWD
BUILD=${1:-build}
PAIRS=${2:-5}
SECTIONS=",${3:-install,100000,10000},"
check_pairs "$PAIRS"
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
echo "load average at the start: $(load_now)"

"$BIN/vl-publish" keygen "$WORK/key" > "$WORK/pub"
sed "s#@VL_PUBLIC_KEY@#$(cat "$WORK/pub")#; s#@VL_GAME_TOKEN@#VLM7Q2K9XA#" "$SRC/config/launcher.json" > "$WORK/config.json"

serve() {  # serve RELEASE_DIR: starts the server, sets URL
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  "$BIN/vl-patch-server" --root "$1" > "$WORK/server.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q listening "$WORK/server.out" 2>/dev/null && break; sleep 0.05; done
  URL="http://127.0.0.1:$(head -1 "$WORK/server.out" | sed 's/.*://')/"
}

# check + update in one launcher; its answers in run.out, "seconds peak-KiB" in time.out.
install_release() {  # install_release GAME_DIR
  rm -f "$WORK/run.out"
  { echo '{"cmd":"check","args":{"full":false}}'; sleep 0.2
    while ! grep -q '"cmd":"check"' "$WORK/run.out" 2>/dev/null; do sleep 0.05; done
    echo '{"cmd":"update"}'
    while ! grep -q '"cmd":"update"' "$WORK/run.out" 2>/dev/null; do sleep 0.05; done; } |
    VL_PATCH_URL=$URL VL_GAME_DIR=$1 /usr/bin/time -f "%e %M" -o "$WORK/time.out" \
      "$BIN/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
  grep -q '"cmd":"update","ok":{"state":"ready"' "$WORK/run.out" || { echo "update failed:"; grep '"cmd"' "$WORK/run.out"; exit 1; }
}

publish() {  # publish RELEASE_DIR OUT_DIR
  "$BIN/vl-publish" release --key "$WORK/key" --from "$1" --out "$2" --version 1.0 --seq 1 \
    --block-max-bytes $((4 * 1024 * 1024)) --game-exe system/Game.exe >/dev/null
}

if [[ $SECTIONS == *,install,* ]]; then
echo
echo "== first install: 1 GiB release"
"$PY" "$SRC/bench/update_gen.py" "$WORK/rel" 2000 262000 20 26843545
# 2,000 × 262,000 B = 500 MiB of small files in blocks of at most 4 MiB; 20 × 25.6 MiB = 512 MiB as objects.
publish "$WORK/rel" "$WORK/out"
LARGEST_BLOCK=$(find "$WORK/out/objects/blocos" -type f -printf '%s\n' | sort -n | tail -1)
BLOCKS=$(find "$WORK/out/objects/blocos" -type f | wc -l)
BYTES=$(du -sb "$WORK/rel" | cut -f1)
rm -rf "$WORK/rel"
serve "$WORK/out"
# The baseline fetches every content once as an object (the launcher takes the blocks whole instead).
"$PY" -c 'import json,sys; b=open(sys.argv[1],"rb").read(); m=json.loads(b[b.index(b"\n")+1:]); print("\n".join(sorted({f["h"] for f in m["files"]})))' \
  "$WORK/out/manifest.vl" > "$WORK/hashes"
: >"$WORK/i-ours"; : >"$WORK/i-base"; : >"$WORK/i-kib"
for i in $(seq "$PAIRS"); do
  rm -rf "$WORK/game"
  install_release "$WORK/game"
  read -r secs kib < "$WORK/time.out"
  echo "$secs" >>"$WORK/i-ours"; echo "$kib" >>"$WORK/i-kib"
  rm -rf "$WORK/game" "$WORK/baseline"
  /usr/bin/time -f "%e" -o "$WORK/time.out" bash "$SRC/bench/update_baseline.sh" "$URL" "$WORK/hashes" "$WORK/baseline"
  cat "$WORK/time.out" >>"$WORK/i-base"
  rm -rf "$WORK/baseline"
  echo "  pair $i: launcher $secs s (peak RSS $((kib / 1024)) MiB), baseline $(cat "$WORK/time.out") s; load $(load_now)"
done
report "seconds, whole runs ($BLOCKS blocks, largest $((LARGEST_BLOCK / 1024)) KiB; $((BYTES / 1048576)) MiB installed)" \
  "$WORK/i-ours" "$WORK/i-base"
echo "  launcher peak RSS median $(( $(median < "$WORK/i-kib") / 1024 )) MiB;" \
     "bound ≤ $(( (6 * LARGEST_BLOCK + 128 * 1048576) / 1048576 )) MiB"
rm -rf "$WORK/out"
fi

# check_section COUNT: the unchanged installation of COUNT small files and the game's executable.
check_section() {
  local n=$1
  echo
  echo "== check of an unchanged $n-file installation"
  rm -rf "$WORK/rel" "$WORK/out" "$WORK/game" "$WORK/man"
  "$PY" "$SRC/bench/update_gen.py" "$WORK/rel" "$n" 200 1 4096
  publish "$WORK/rel" "$WORK/out"
  rm -rf "$WORK/rel"
  serve "$WORK/out"
  LARGEST_BLOCK=$(find "$WORK/out/objects/blocos" -type f -printf '%s\n' | sort -n | tail -1)
  install_release "$WORK/game"
  read -r secs kib < "$WORK/time.out"
  echo "install of $((n + 1)) files: $secs s, peak RSS $((kib / 1024)) MiB;" \
       "bound 6 × largest block ($((LARGEST_BLOCK / 1024)) KiB) + 128 MiB = $(( (6 * LARGEST_BLOCK + 128 * 1048576) / 1048576 )) MiB"
  # The manifest part reads the release's own signed manifest, its message and its key.
  mkdir -p "$WORK/man"
  cp "$WORK/out/manifest.vl" "$WORK/man/manifest.vl"
  tail -n +2 "$WORK/out/manifest.vl" > "$WORK/man/manifest.json"
  cp "$WORK/pub" "$WORK/man/key.txt"
  local manifest_url="${URL}manifest.vl"
  : >"$WORK/c-ours"; : >"$WORK/c-kib"; : >"$WORK/c-parts"
  for i in $(seq "$PAIRS"); do
    echo '{"cmd":"check","args":{"full":false}}' |
      VL_PATCH_URL=$URL VL_GAME_DIR=$WORK/game /usr/bin/time -f "%e %M" -o "$WORK/time.out" \
        "$BIN/vl-invoke" --config "$WORK/config.json" > "$WORK/run.out"
    grep -q '"state":"ready"' "$WORK/run.out" || { echo "check failed"; cat "$WORK/run.out"; exit 1; }
    read -r secs kib < "$WORK/time.out"
    echo "$secs" >>"$WORK/c-ours"; echo "$kib" >>"$WORK/c-kib"
    /usr/bin/time -f "%e" -o "$WORK/time.out" curl -fsS --compressed -o /dev/null "$manifest_url"
    fetch=$(cat "$WORK/time.out")
    quick=$("$BIN/scan_bench" quick "$WORK/game" | awk '{print $2}')
    man=$("$BIN/manifest_bench" ours "$WORK/man" | sed -n 's/.*first run in the process \([0-9.]*\).*/\1/p')
    awk -v a="$fetch" -v b="$quick" -v c="$man" 'BEGIN{printf "%.3f\n", a+b+c}' >>"$WORK/c-parts"
    echo "  pair $i: check $secs s (peak RSS $((kib / 1024)) MiB); parts: fetch $fetch s + verify, parse," \
         "validate $man s + quick check $quick s = $(tail -1 "$WORK/c-parts") s; load $(load_now)"
  done
  report "seconds: the check, process start to answer, against the sum of its parts" "$WORK/c-ours" "$WORK/c-parts" \
    "$([ "$n" -le 10000 ] && echo "≤ 1.2")"
  local peak
  peak=$(median < "$WORK/c-kib")
  echo "  check peak RSS median $((peak / 1024)) MiB ($(awk -v k="$peak" -v n="$n" 'BEGIN{printf "%.2f", k/n}') KiB per file all told)"
  echo "$n $peak" >>"$WORK/peaks"
}

: >"$WORK/peaks"
[[ $SECTIONS == *,100000,* ]] && check_section 100000
[[ $SECTIONS == *,10000,* ]] && check_section 10000
if [ "$(wc -l < "$WORK/peaks")" -eq 2 ]; then
read -r n1 k1 < <(sed -n 1p "$WORK/peaks")
read -r n2 k2 < <(sed -n 2p "$WORK/peaks")
echo
echo "check peak growth between $n2 and $n1 files: $(awk -v a="$k1" -v b="$k2" -v n="$n1" -v m="$n2" 'BEGIN{printf "%.2f", (a-b)/(n-m)}') KiB per file"
fi
echo "load average at the end: $(load_now)"
