#!/usr/bin/env bash
# The full hash check of an installed 2 GiB release (256 files of 8 MiB and the game's executable), page
# cache warm, in pairs (launcher, then baseline; at least 5 pairs), both sides whole processes pinned to the
# same cores (BENCH_CORES, default 0-3):
#   launcher  vl-invoke `check` with full set: start-up, manifest over HTTP, and every file hashed
#   baseline  `openssl dgst -sha256` of the same files, four processes side by side with equal shares
# The patch server runs on the other cores; the game folder is on a tmpfs (SCRATCH, default /dev/shm).
# Medians, spreads, the ratio launcher ÷ baseline (goal ≤ 1.0) and the load average; CPU seconds beside.
# With BEFORE (a build folder of an earlier commit), each pair gains a third run, that build's check, and the
# ratio now ÷ before is reported as well.
#   bench/hash_full.sh [build-folder] [pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
BUILD=${1:-build}
PAIRS=${2:-5}
check_pairs "$PAIRS"
BIN="$BUILD/bin"
for t in vl-invoke vl-publish vl-patch-server scan_bench; do
  [ -x "$BIN/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done
SCRATCH=${SCRATCH:-/dev/shm}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vl-hash-full-XXXXXX")
GAME=$(mktemp -d "$SCRATCH/vl-hash-full-XXXXXX")
SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK" "$GAME"' EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
     "sides on cores $BENCH_CORES, server on $OTHER_CORES"
echo "load average at the start: $(load_now)"
"$BIN/scan_bench" gen-big "$WORK/rel/data"
mkdir -p "$WORK/rel/system"
head -c 20000 /dev/urandom > "$WORK/rel/system/Game.exe"
keyed_config "$BIN" "$WORK"
publish_folder "$BIN" "$WORK" "$WORK/rel"
rm -rf "$WORK/rel"
serve_out "$BIN" "$WORK"
install_release "$BIN" "$WORK" "$GAME"
rm -rf "$WORK/out/objects"  # the check needs the manifest only
FILES=$(find "$GAME" -type f -not -path '*/user/launcher/*' | wc -l)
echo "installed: $FILES files, $(du -sm --exclude=launcher "$GAME" | cut -f1) MiB; load $(load_now)"

# check_full [OUT_FILE [BIN]]
check_full() {
  echo '{"cmd":"check","args":{"full":true}}' |
    WHOLE_OUT=$WORK/run.out whole "${1:-$WORK/ours}" \
      env VL_PATCH_URL="$URL" VL_GAME_DIR="$GAME" "${2:-$BIN}/vl-invoke" --config "$WORK/config.json"
  grep -q '"cmd":"check","ok":{"state":"ready"' "$WORK/run.out" || { echo "check failed"; grep '"cmd"' "$WORK/run.out"; exit 1; }
}
four="find '$GAME' -type f -not -path '*/user/launcher/*' -print0 | xargs -0 -P4 -n$(((FILES + 3) / 4)) openssl dgst -sha256"

: >"$WORK/ours"; : >"$WORK/base"; : >"$WORK/ours.cpu"; : >"$WORK/base.cpu"; : >"$WORK/before"; : >"$WORK/before.cpu"
for i in $(seq "$PAIRS"); do
  if [ -n "${BEFORE:-}" ]; then
    check_full "$WORK/before" "$BEFORE/bin"
    echo "  pair $i: before $(tail -1 "$WORK/before") s ($(tail -1 "$WORK/before.cpu") CPU-s)"
  fi
  check_full
  whole "$WORK/base" sh -c "$four"
  echo "  pair $i: launcher $(tail -1 "$WORK/ours") s ($(tail -1 "$WORK/ours.cpu") CPU-s)," \
       "baseline $(tail -1 "$WORK/base") s ($(tail -1 "$WORK/base.cpu") CPU-s); load $(load_now)"
done
report "seconds, whole processes: full hash check of $FILES files" "$WORK/ours" "$WORK/base" "≤ 1.0"
report "CPU seconds (user + system)" "$WORK/ours.cpu" "$WORK/base.cpu"
if [ -n "${BEFORE:-}" ]; then
  summary "launcher, before ($BEFORE)" "$WORK/before"
  echo "  ratio now ÷ before (medians, lower is better): $(ratio "$WORK/ours" "$WORK/before"); load average $(load_now)"
fi
echo "load average at the end: $(load_now)"
