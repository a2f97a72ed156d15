#!/usr/bin/env bash
# Fast typing in the real window: keys typed 20 ms apart and a click right after them all arrive, whole, in
# the field they were typed into, and the click acts only once they have. Two places where a player types
# and then clicks at once: the accounts form (a field, then the next one) and the lag dialog (the comment,
# then Send, whose report must carry the whole comment). Runs the shell's test host (the launcher as
# shipped with a control port, used here only to save an account through the command the page uses) with
# the stand-in web service taking the lag report.
#   typing_test.sh HOST VL_SITE FEED_FILE OUT_FOLDER   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
HOST=$1 SITE=$2 FEED=$3 OUT=$4
source "$(dirname "$0")/lib.sh"
rm -f "$OUT"/*.png
start_wm

give_up() {
  fail "$1"
  keep_evidence host.log
  finish
}

start_server SITE_URL "$WORK/site.log" "$SITE" --feed "$FEED" --port 0
# The patch server answers 404: the launcher reports the failure and offers the lag report beside it.
curl -sf -X POST --data-binary '[{"path":"/live/*","kind":"status","status":404}]' "$SITE_URL/_faults" >/dev/null
export VL_PATCH_URL="$SITE_URL/live/" VL_FEED_URL="$SITE_URL/api/launcher" VL_REPORT_URL="$SITE_URL/api/launcher" VL_NO_SELF_UPDATE=1

open_launcher "$HOST" "$WORK/host.log" || give_up "the host's window or page never came"
CP=$(awk '/^control-port/{print $2}' "$WORK/host.log")
js() { curl -s --max-time 40 -X POST --data-binary "$1" "http://127.0.0.1:$CP/eval"; }

# 40 keys 20 ms apart: letters, digits and blanks-free punctuation every field takes as typed.
TEXT='Quartocapitao-do-porto-Brumaria-2026-xyz'
((${#TEXT} == 40)) || give_up "the typed text is not 40 keys long"
value_of() { page "document.querySelector('$1')?.value ?? null"; }
# Types TEXT into the field at SELECTOR, then at once (no look at the page in between) clicks the element
# at NEXT, measured before the typing starts.
type_then_click() {  # type_then_click SELECTOR NEXT
  local next
  next=$(page "centre('$2')")
  [[ "$next" =~ ^-?[0-9]+\ -?[0-9]+$ ]] || { fail "nothing to click at $2"; return 1; }
  click "$1" || return 1
  sleep 0.5
  # shellcheck disable=SC2086
  xdotool type --delay 20 "$TEXT"
  xdotool mousemove --window "$W" $next click 1
}

# --- the accounts form: the password field, then a click on the account field -----------------------------
js 'await __VL__.invoke("conta_salvar", { v: { id: null, apelido: "Primeira", conta: "primeira", senha: "x", perfil: "normal", reabrir: false, principal: true } }); location.reload(); return true' >/dev/null
within 60 page_has "centre('[data-card=contas] .card-foot .link-btn')" || give_up "the saved account never reached the card"
click '[data-card=contas] .card-foot .link-btn' '+' || give_up "no add button on the accounts card"
within 30 page_has "centre('[role=dialog] input[type=password]')" || give_up "the accounts dialog shows no new-account form"
form='[role=dialog] .conta-form'
type_then_click "$form input[type=password]" "$form input[autocomplete=username]"
xdotool type --delay 20 "capitao"
within 60 page_is "document.querySelector('$form input[autocomplete=username]').value" capitao ||
  fail "the account field holds [$(value_of "$form input[autocomplete=username]")]"
check "the password field holds all 40 keys" "$(value_of "$form input[type=password]")" "$TEXT"
check "the account field holds only what was typed after the click" "$(value_of "$form input[autocomplete=username]")" capitao
check "the nickname field is untouched" "$(value_of "$form input:not([autocomplete])")" ""
shot typing-accounts-form
# A key typed in a dialog's field repaints that field, not the dialog around it: every painted rectangle
# that touches the field while keys are typed lies within it.
nick="$form input:not([autocomplete])"
click "$nick" || give_up "no nickname field in the accounts form"
# The first key may change more than the field (Save becomes possible): the keys watched come after it.
xdotool type x
within 30 page_is "document.querySelector('$nick').value" x || fail "the nickname field did not take its first key"
read -r fl ft fr fb <<<"$(page "(r => [r.left, r.top, r.right, r.bottom].map(Math.round).join(' '))(document.querySelector('$nick').getBoundingClientRect())")"
node --experimental-websocket "$E2E_DIR/paints.mjs" "$DEVTOOLS" 5 >"$WORK/paints" 2>&1 &
PAINTS=$!
within 30 grep -q '^recording' "$WORK/paints" || fail "the inspector records no timeline"
xdotool type --delay 100 abcde
wait $PAINTS || true
# The body's overlay scrollbar, drawn over the field's right edge, shows itself as the caret moves: its strip
# at the body's right edge is the scroller's own, not the dialog around the field.
bar=$(page "Math.round(document.querySelector('[role=dialog] .modal-body').getBoundingClientRect().right) - 24")
touching=$(awk -v l="$fl" -v t="$ft" -v r="$fr" -v b="$fb" -v bar="$bar" 'NF == 4 && $1 < r && $3 > l && $2 < b && $4 > t && $1 < bar' "$WORK/paints")
outside=$(awk -v l="$fl" -v t="$ft" -v r="$fr" -v b="$fb" '$1 < l - 4 || $2 < t - 4 || $3 > r + 4 || $4 > b + 4' <<<"$touching")
if [[ -z $touching ]]; then
  fail "no painting of the dialog's field seen while typing: $(head -c 300 "$WORK/paints")"
elif [[ -n $outside ]]; then
  fail "a key in the dialog's field at $fl $ft $fr $fb repaints beyond it: $(head -3 <<<"$outside" | paste -sd ',')"
else
  pass "a key repaints the dialog's field alone ($(wc -l <<<"$touching") rectangles within $fl $ft $fr $fb)"
fi
xdotool key Escape
within 30 page_is "document.querySelector('[role=dialog]') === null" true || give_up "the accounts dialog did not close"

# --- the lag comment, then a click on Send ------------------------------------------------------------------
lag='.bottombar .meta .link-btn:last-child'
within 60 page_has "centre('$lag')" || give_up "no lag link on the bottom bar (phase $(phase))"
click "$lag" || give_up "cannot open the lag dialog"
within 30 page_has "centre('[role=dialog] textarea')" || give_up "the lag dialog shows no comment field"
type_then_click '[role=dialog] textarea' '[role=dialog] .modal-foot .btn.gold'
# The comment of the first lag report the site took, or nothing yet.
lag_comment() {
  curl -s "$SITE_URL/_log" | python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line) if line.strip() else None
    if r and r["method"] == "POST" and r["path"].endswith("/lag"):
        print(json.loads(r["body"]).get("comentario"))
        break'
}
has_lag_report() { [[ -n "$(lag_comment)" ]]; }
within 120 has_lag_report || give_up "no lag report reached the site"
sent=$(lag_comment)
check "the lag report carries the whole comment" "$sent" "$TEXT"
within 60 page_has "text('[role=dialog] .callout.ok')" || fail "the lag dialog never showed the report as sent"
shot typing-lag-sent
finish
