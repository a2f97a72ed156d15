#!/usr/bin/env bash
# The whole road a new player takes, driven with the mouse and keyboard on the real window: an empty game
# folder, the install of a release served on this machine, a login typed into the log-in card, Play, the
# game client (the stand-in) in the game with a character, the game seen and closed from the accounts
# dialog, and the card back at rest. Each stage leaves a screenshot of the window in the output folder.
# The page is only read (texts and places of elements, through the inspector port), never acted on.
#   whole_road_test.sh LAUNCHER RELEASE_KEY VL_PUBLISH VL_PATCH_SERVER VL_FAKE_GAME OUT_FOLDER
#   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
LAUNCHER=$1 KEY=$2 PUBLISH=$3 PATCH_SERVER=$4 FAKE_GAME=$5 OUT=$6
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"
rm -f "$OUT"/*.png "$OUT/launcher.log"
# A stand-in left running by a failed run ends with the run.
stop_game() {
  local pid
  pid=$(sed -n 's/^{"pid":\([0-9]*\),.*/\1/p' "$WORK/record.json" 2>/dev/null)
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
}
trap 'stop_game; cleanup' EXIT

# --- the release: a generated game whose executable is the stand-in client ---------------------------------
SRC="$WORK/source"
mkdir -p "$SRC/system" "$SRC/data/maps"
cp "$FAKE_GAME" "$SRC/system/Game.exe"
for i in 1 2 3; do head -c $((40000 * i)) /dev/urandom >"$SRC/data/maps/map$i.vmp"; done
printf 'versao 1\n' >"$SRC/data/leia.txt"
"$PUBLISH" release --key "$KEY" --from "$SRC" --out "$WORK/release/live" --version 1.0.0 --seq 1 \
  --game-exe system/Game.exe --game-arg VLM7Q2K9XA >"$WORK/publish.log" 2>&1 || { cat "$WORK/publish.log" >&2; exit 1; }

start_server SERVER_URL "$WORK/server.log" "$PATCH_SERVER" --root "$WORK/release" --port 0

# --- the launcher on the empty game folder ----------------------------------------------------------------
# The stand-in opens a small window (so it can be asked to close) and reports a character in the game.
printf 'window 240 160 Heroi\nstatus entrou\nwait 300\nstatus jogo Heroi 12 Vale\nforever\n' >"$WORK/plan.txt"
export VL_PATCH_URL="$SERVER_URL/live/" VL_FEED_URL="$SERVER_URL/api/launcher" VL_REPORT_URL="$SERVER_URL/api/launcher"
export VL_NO_SELF_UPDATE=1 VL_FAKE_GAME_PLAN="$WORK/plan.txt" VL_FAKE_GAME_RECORD="$WORK/record.json"
start_wm
give_up() {
  fail "$1"
  keep_evidence launcher.log
  ls -lR "$VL_GAME_DIR/user" >"$OUT/user-folder.txt" 2>&1 || true
  echo "messages on the page: $(page "all('[role=alert]').map((e) => e.textContent).join(' | ')")" >&2
  finish
}
open_launcher "$LAUNCHER" "$WORK/launcher.log" || give_up "the window never showed a readable page"
within 60 page_has "text('.bottombar')" || give_up "the page cannot be read on the inspector port"

# --- 1. the install ---------------------------------------------------------------------------------------
# On an empty folder the install dialog opens by itself; its gold button installs here.
within 60 page_has "centre('.modal .btn.gold')" || give_up "the install dialog did not open on the empty folder"
check "the bottom bar offers the install" "$(phase)" "install"
shot 01-empty-folder-install-dialog
click '.modal .btn.gold' || give_up "no install button"
within 30 phase_is updating && shot 02-installing
within 180 phase_is ready || give_up "the install did not finish (phase $(phase))"
shot 03-installed-ready
(cd "$SRC" && find . -type f -exec sha256sum {} + | sort -k2) >"$WORK/expected.sha256"
(cd "$VL_GAME_DIR" && sha256sum -c --quiet "$WORK/expected.sha256" >"$WORK/sums.log" 2>&1) &&
  pass "every file of the release is installed with its digest" ||
  fail "the installed folder differs from the release: $(head -5 "$WORK/sums.log")"
check "no saved account yet: the log-in card is shown" "$(page "all('[data-card=login], [data-card=contas]').map((e) => e.dataset.card).join(',')")" "login"

# --- 2. the log-in card and Play ----------------------------------------------------------------------------
LOGIN=heroi_da_vila PASSWORD='s3nh@ Forte'
click '[data-card=login] input[type=text]' || give_up "no user field on the log-in card"
xdotool type --delay 40 "$LOGIN"
click '[data-card=login] input[type=password]' || give_up "no password field on the log-in card"
xdotool type --delay 40 "$PASSWORD"
within 60 page_is "document.querySelector('[data-card=login] input[type=text]').value" "$LOGIN" ||
  fail "the user field holds [$(page "document.querySelector('[data-card=login] input[type=text]').value")]"
check "'remember me' is ticked by default" "$(page "document.querySelector('[data-card=login] input[type=checkbox]').checked")" "true"
shot 04-login-typed
click '.play-btn' || give_up "no play button"

# The stand-in records what it was started with.
within 60 test -s "$WORK/record.json" || give_up "the game client never started"
rec() { python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$WORK/record.json" "$1"; }
HASH=$(printf '%s' "$PASSWORD" | iconv -f utf-8 -t latin1 | sha256sum | awk '{print toupper($1)}')
check "ZEP_LOGIN is the login, a TAB and the password's hash" "$(rec 'repr(r["env"].get("ZEP_LOGIN"))')" \
  "$(python3 -c 'import sys; print(repr(sys.argv[1] + "\t" + sys.argv[2]))' "$LOGIN" "$HASH")"
GAME_ID=$(rec 'r["env"].get("ZEP_JOGO", "")')
check_match "ZEP_JOGO names the saved account, not a stand-alone launch" "$GAME_ID" '^[A-Za-z0-9_-]+$'
[[ $GAME_ID != avulsa ]] || fail "the remembered log-in was started as a stand-alone launch"
check "ZEP_ATALHO follows the default preference" "$(rec 'r["env"].get("ZEP_ATALHO")')" "1"
check "ZEP_FPS_FUNDO follows the default preference" "$(rec 'r["env"].get("ZEP_FPS_FUNDO")')" "20"
check "no ZEP_PERFIL for a normal profile" "$(rec '"ZEP_PERFIL" in r["env"]')" "False"
check "the game starts in the game folder" "$(rec 'r["cwd"]')" "$(cd "$VL_GAME_DIR" && pwd -P)"
check "the game gets its fixed argument" "$(rec 'r["args"][1:]')" "['VLM7Q2K9XA']"
GAME_PID=$(rec 'r["pid"]')
grep -qF "$PASSWORD" "$WORK/record.json" && fail "the plain password reached the game client" ||
  pass "the plain password never reaches the game client"

# --- 3. the card shows the character in the game ------------------------------------------------------------
within 60 test -f "$VL_GAME_DIR/user/launcher/jogo-$GAME_ID.txt" || fail "the game client wrote no status file"
row='[data-card=contas] .conta-row'
within 60 page_is "text('$row') && document.querySelector('$row').dataset.estado" jogo ||
  give_up "the card never showed the game in the game (row: $(page "text('$row')"))"
# Launching may have minimised the launcher: the player brings it back.
bring_up
within 60 is_viewable "$W" || fail "the launcher window did not come back"
check "the card names the character under the account" "$(page "text('$row .conta-name small')")" "Heroi"
check "the card's chip shows the state in the game" "$(page "document.querySelector('$row .badge').dataset.estado")" "jogo"
check "the card's row is ticked and locked while open" "$(page "[document.querySelector('$row input').checked, document.querySelector('$row input').disabled].join()")" "true,true"
check "the card counts one open game" "$(page "text('[data-card=contas] .counter-text')")" "1/6"
sleep 1  # let the chip's colour settle before the picture; no check depends on it
shot 05-card-in-game

# --- 4. the accounts dialog: the running games tab, and closing the game from it ------------------------------
click '[data-card=contas] .card-foot .link-btn:last-child' || give_up "no manage button on the card"
within 60 page_has "centre('.modal [role=tab]')" || give_up "the accounts dialog did not open"
click '.modal [role=tab]:nth-child(2)' || give_up "no running-games tab"
game_row='.abertas-tab tr[data-estado]'
within 60 page_is "document.querySelector('$game_row') && document.querySelector('$game_row').dataset.estado" jogo ||
  give_up "the running-games tab does not list the game (row: $(page "text('$game_row')"))"
# The character and the level line are separate elements: their texts meet without a space.
check_match "the tab shows character, level and map" "$(page "text('$game_row td:nth-child(2)')")" '^Heroi ?Lv 12 · Vale$'
check "the tab shows the account's login" "$(page "text('$game_row td:first-child small')")" "$LOGIN"
shot 06-dialog-running-game
click "$game_row .actions .btn.icon" || give_up "no close button on the game's row"
within 60 process_gone "$GAME_PID" && pass "the game client ended when closed from the dialog" ||
  fail "the game client outlived its close"
within 60 page_is "document.querySelector('$game_row').dataset.estado" fechada ||
  fail "the dialog's row did not return to closed (row: $(page "text('$game_row')"))"
shot 07-dialog-game-closed
click '.modal-foot .btn:not(.gold)' || give_up "no close button on the dialog"
within 60 page_is "document.querySelector('.modal') === null" true || fail "the accounts dialog stayed open"

# --- 5. the card at rest --------------------------------------------------------------------------------------
check "the card's row is closed" "$(page "document.querySelector('$row').dataset.estado")" "fechada"
check "the card shows the login again" "$(page "text('$row .conta-name small')")" "$LOGIN"
check "the card's box can be ticked again" "$(page "document.querySelector('$row input').disabled")" "false"
within 60 page_is "document.querySelector('[data-card=contas] .counter-text').textContent.trim()" 0/6 ||
  fail "the card counts no open game: $(page "text('[data-card=contas] .counter-text')")"
check "no message on the card after a close by the player" "$(page "document.querySelector('[data-card=contas] .card-msg') === null")" "true"
check "the bottom bar is ready to play" "$(phase)" "ready"
shot 08-card-at-rest
kill -0 $APP 2>/dev/null && pass "the launcher is still running" || fail "the launcher ended"

finish
