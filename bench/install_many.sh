#!/usr/bin/env bash
# A first install of COUNT small files (default 100,000, about 1.4 GB: mostly 1-64 KiB, 100 to a folder, as
# install_bench makes them) from a patch server on 127.0.0.1, in pairs (launcher, then baseline; at least 5
# pairs), both sides whole processes pinned to the same cores (BENCH_CORES, default 0-3):
#   launcher  vl-invoke: start-up, `check`, then `update` (manifest, blocks over HTTP, decode, verify,
#             write, cache and state files)
#   baseline  install_bench plain: the same contents decoded from the same block files (read from disk, no
#             HTTP), hashed, checked against the manifest's digests and written (temporary name, write,
#             rename; each folder made and opened once), four threads taking blocks as they free up
# The patch server runs on the other cores. Both game folders are on a tmpfs (SCRATCH, default /dev/shm), so
# neither side's files are flushed (the launcher's flush of the folder's file system has nothing to do
# there). Medians, spreads, the ratio launcher ÷ baseline (goal ≤ 1.25) and the load average; CPU seconds
# beside.
# With BEFORE (a build folder of an earlier commit), each pair gains a third run, that build's launcher on the
# same release, and the ratio now ÷ before is reported as well.
#   bench/install_many.sh [build-folder] [pairs] [count]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
BUILD=${1:-build}
PAIRS=${2:-5}
COUNT=${3:-100000}
check_pairs "$PAIRS"
BIN="$BUILD/bin"
# The baseline and the generator may come from another build than the launcher (a build from before a change).
BASE_BENCH=${BASE_BENCH:-$BIN/install_bench}
for t in vl-invoke vl-publish vl-patch-server install_bench; do
  [ -x "$BIN/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done
SCRATCH=${SCRATCH:-/dev/shm}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vl-install-many-XXXXXX")
GAMES=$(mktemp -d "$SCRATCH/vl-install-many-XXXXXX")
SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK" "$GAMES"' EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
     "sides on cores $BENCH_CORES, server on $OTHER_CORES; game folders on $(df -T "$GAMES" | awk 'NR==2{print $2}')"
echo "load average at the start: $(load_now)"

"$BASE_BENCH" gen-many "$COUNT" "$WORK/rel"
mkdir -p "$WORK/rel/system"
head -c 20000 /dev/urandom > "$WORK/rel/system/Game.exe"
BYTES=$(du -sb "$WORK/rel" | cut -f1)
keyed_config "$BIN" "$WORK"
publish_folder "$BIN" "$WORK" "$WORK/rel"
rm -rf "$WORK/rel"
serve_out "$BIN" "$WORK"

# The baseline's work list: every content with its block (or its own object), offset, sizes, digest and
# path, a block's contents together and in order.
/usr/bin/python3 - "$WORK/out/manifest.vl" > "$WORK/list" <<'EOF'
import json, sys
raw = open(sys.argv[1], "rb").read()
m = json.loads(raw[raw.index(b"\n") + 1:])
blocks = m.get("blocos", [])
rows = []
for f in m["files"]:
    b = f.get("b")
    if b is not None:
        rows.append((0, b[0], b[1], "blocos/" + blocks[b[0]]["h"], f))
    else:
        rows.append((1, 0, 0, f["h"][:2] + "/" + f["h"], f))
rows.sort(key=lambda r: r[:3])
for _, _, off, where, f in rows:
    print(where, off, f["z"], f["s"], f["h"], f["p"])
EOF
echo "$COUNT files and the game's executable, $((BYTES / 1048576)) MiB;" \
     "$(find "$WORK/out/objects/blocos" -type f | wc -l) blocks; load $(load_now)"
cat "$WORK"/out/objects/blocos/* >/dev/null

# The launcher's check, then its update, in one process: each command as soon as the one before answered.
# launcher_install GAME [OUT_FILE [BIN]]
launcher_install() {
  local out=${2:-$WORK/ours} bin=${3:-$BIN}
  rm -f "$WORK/run.out"
  { echo '{"cmd":"check","args":{"full":false}}'
    until grep -q '"cmd":"check"' "$WORK/run.out" 2>/dev/null; do sleep 0.01; done
    echo '{"cmd":"update"}'
    until grep -q '"cmd":"update"' "$WORK/run.out" 2>/dev/null; do sleep 0.01; done; } |
    WHOLE_OUT=$WORK/run.out whole "$out" \
      env VL_PATCH_URL="$URL" VL_GAME_DIR="$1" "$bin/vl-invoke" --config "$WORK/config.json"
  grep -q '"cmd":"update","ok":{"state":"ready"' "$WORK/run.out" ||
    { echo "launcher install failed:"; grep '"cmd"' "$WORK/run.out"; exit 1; }
}

: >"$WORK/ours"; : >"$WORK/base"; : >"$WORK/ours.cpu"; : >"$WORK/base.cpu"; : >"$WORK/before"; : >"$WORK/before.cpu"
for i in $(seq "$PAIRS"); do
  if [ -n "${BEFORE:-}" ]; then
    mkdir -p "$GAMES/before"
    launcher_install "$GAMES/before" "$WORK/before" "$BEFORE/bin"
    rm -rf "$GAMES/before"
    echo "  pair $i: before $(tail -1 "$WORK/before") s ($(tail -1 "$WORK/before.cpu") CPU-s)"
  fi
  mkdir -p "$GAMES/ours"
  launcher_install "$GAMES/ours"
  rm -rf "$GAMES/ours"
  mkdir -p "$GAMES/base"
  whole "$WORK/base" "$BASE_BENCH" plain "$WORK/list" "$WORK/out/objects" "$GAMES/base"
  rm -rf "$GAMES/base"
  echo "  pair $i: launcher $(tail -1 "$WORK/ours") s ($(tail -1 "$WORK/ours.cpu") CPU-s)," \
       "baseline $(tail -1 "$WORK/base") s ($(tail -1 "$WORK/base.cpu") CPU-s); load $(load_now)"
done
report "seconds, whole processes: install of $COUNT files (launcher: check + update over HTTP)" \
  "$WORK/ours" "$WORK/base" "≤ 1.25"
report "CPU seconds (user + system, all threads)" "$WORK/ours.cpu" "$WORK/base.cpu"
if [ -n "${BEFORE:-}" ]; then
  summary "launcher, before ($BEFORE)" "$WORK/before"
  echo "  ratio now ÷ before (medians, lower is better): $(ratio "$WORK/ours" "$WORK/before"); load average $(load_now)"
  summary "CPU seconds, before" "$WORK/before.cpu"
fi
echo "load average at the end: $(load_now)"
