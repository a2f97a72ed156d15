# Shared by the bench scripts (sourced): paired runs and their summary. A pair runs the launcher's side (A)
# then the baseline's (B), so a machine that gets busier or quieter weighs on both alike; the figures are
# the medians of each side over all pairs, their spread (lowest–highest) and the ratio ours ÷ baseline of
# the medians (lower is better; below 1 the launcher is faster). Nothing here drops the page cache or
# flushes the disk.

# The load average now, for the lines that give figures.
load_now() { cut -d' ' -f1-3 /proc/loadavg; }

median() { sort -g | awk '{a[NR]=$1} END{if (NR == 0) print "nan"; else print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
spread() { sort -g | awk 'NR==1{lo=$1} {hi=$1} END{printf "%s–%s", lo, hi}'; }

# summary LABEL FILE: median and spread of the numbers in FILE (one per line).
summary() { printf "  %-58s median %8.3f  spread %s  (%d runs)\n" "$1" "$(median < "$2")" "$(spread < "$2")" "$(wc -l < "$2")"; }

# ratio OURS_FILE BASE_FILE: ours ÷ baseline of the medians.
ratio() { awk -v o="$(median < "$1")" -v b="$(median < "$2")" 'BEGIN{ if (b > 0) printf "%.2f", o/b; else print "nan" }'; }

# report NAME OURS_FILE BASE_FILE [GOAL]: both summaries, the ratio and the load average.
report() {
  echo "$1"
  summary "launcher" "$2"
  summary "baseline" "$3"
  echo "  ratio ours ÷ baseline (medians, lower is better): $(ratio "$2" "$3")${4:+ (goal $4)}; load average $(load_now)"
}

# A positive whole number of pairs, at least 5.
check_pairs() {
  case "$1" in '' | *[!0-9]*) echo "pairs must be a whole number" >&2; exit 2 ;; esac
  [ "$1" -ge 5 ] || { echo "at least 5 pairs (got $1)" >&2; exit 2; }
}

# keyed_config BIN WORK: a new release key in WORK/key (public half in WORK/pub) and WORK/config.json, the
# launcher's configuration trusting it.
keyed_config() {
  local src
  src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  "$1/vl-publish" keygen "$2/key" > "$2/pub"
  sed "s#@VL_PUBLIC_KEY@#$(cat "$2/pub")#; s#@VL_GAME_TOKEN@#VLM7Q2K9XA#" "$src/config/launcher.json" > "$2/config.json"
}

# publish_folder BIN WORK FROM: the folder FROM published with WORK/key into WORK/out (blocks of 4 MiB,
# system/Game.exe the game's executable).
publish_folder() {
  "$1/vl-publish" release --key "$2/key" --from "$3" --out "$2/out" --version 1.0 --seq 1 \
    --block-max-bytes $((4 * 1024 * 1024)) --game-exe system/Game.exe >/dev/null
}

# serve_out BIN WORK: vl-patch-server over WORK/out on a free port, on the cores the sides do not use. Sets
# SERVER_PID and URL.
serve_out() {
  taskset -c "$OTHER_CORES" "$1/vl-patch-server" --root "$2/out" > "$2/server.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q listening "$2/server.out" 2>/dev/null && break; sleep 0.05; done
  URL="http://127.0.0.1:$(head -1 "$2/server.out" | sed 's/.*://')/"
}

# serve_release BIN NAME FILES: a private folder WORK (vl-NAME-*, removed with the server on exit) holding a
# generated release of FILES small files published with a new key into WORK/out and served by
# vl-patch-server on a free port; WORK/config.json is the launcher's configuration trusting that key. Sets
# WORK, SERVER_PID and URL (the release's address).
end_release_work() { [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
serve_release() {
  local bin=$1 n=$3 src
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/vl-$2-XXXXXX")
  SERVER_PID=
  trap end_release_work EXIT
  src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  keyed_config "$bin" "$WORK"
  /usr/bin/python3 "$src/bench/update_gen.py" "$WORK/rel" "$n" 200 1 4096
  publish_folder "$bin" "$WORK" "$WORK/rel"
  rm -rf "$WORK/rel"
  serve_out "$bin" "$WORK"
}

# install_release BIN WORK [GAME]: installs the release served at URL into GAME (default WORK/game) with that
# build's launcher (a check, then an update); ends the script when it is not ready after.
install_release() {
  local bin=$1 work=$2 game=${3:-$2/game}
  rm -f "$work/run.out"
  { echo '{"cmd":"check","args":{"full":false}}'
    until grep -q '"cmd":"check"' "$work/run.out" 2>/dev/null; do sleep 0.05; done
    echo '{"cmd":"update"}'
    until grep -q '"cmd":"update"' "$work/run.out" 2>/dev/null; do sleep 0.05; done; } |
    VL_PATCH_URL=$URL VL_GAME_DIR=$game "$bin/vl-invoke" --config "$work/config.json" > "$work/run.out"
  grep -q '"state":"ready"' "$work/run.out" || { echo "install failed"; cat "$work/run.out"; exit 1; }
}

# Both sides of a pair run on the same cores: BENCH_CORES (a taskset list, default the first four). Helpers
# the launcher needs but the baseline has no counterpart of (the patch server) run on the others.
BENCH_CORES=${BENCH_CORES:-0-3}
OTHER_CORES=${OTHER_CORES:-$(awk -v n="$(nproc)" 'BEGIN{ if (n > 4) printf "4-%d", n - 1; else print "0-" n - 1 }')}
pinned() { taskset -c "$BENCH_CORES" "$@"; }

# whole OUT_FILE COMMAND...: runs the command pinned as one whole process (its children included) and
# appends its wall seconds to OUT_FILE, and "user+system" CPU seconds to OUT_FILE.cpu. Its standard output
# goes to $WHOLE_OUT (default /dev/null). Fails when the command fails.
whole() {
  local out=$1 t
  shift
  t=$(mktemp)
  pinned /usr/bin/time -f '%e %U %S' -o "$t" "$@" >"${WHOLE_OUT:-/dev/null}" || { rm -f "$t"; return 1; }
  awk '{print $1}' "$t" >>"$out"
  awk '{printf "%.2f\n", $2 + $3}' "$t" >>"$out.cpu"
  rm -f "$t"
}
