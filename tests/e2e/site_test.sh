#!/usr/bin/env bash
# The page with the web service, in the real window: the stand-in site's news, server card and today's events
# on the page; a lag report sent from the lag dialog whose number is the one the site answered; and a crash
# the stand-in game left behind, sent at start-up and announced by the crash notice. What the page shows is
# checked against the site's own log of the requests it took and what it answered.
#   site_test.sh LAUNCHER VL_SITE VL_FAKE_GAME FEED_FILE OUT_FOLDER
#   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
LAUNCHER=$1 SITE=$2 FAKE_GAME=$3 DEMO_FEED=$4 OUT=$5
source "$(dirname "$0")/lib.sh"
rm -f "$OUT"/*.png "$OUT/launcher.log"

give_up() {
  fail "$1"
  keep_evidence launcher.log
  curl -s "$SITE_URL/_log" >"$OUT/site-log.jsonl" 2>/dev/null || true
  finish
}
# Python over the site's log: `site_log EXPRESSION` prints its value, with `log` the list of logged requests
# (each answer read as JSON) and `req(kind)` those of one report kind.
site_log() {
  curl -s "$SITE_URL/_log" | python3 -c '
import json, sys
log = [json.loads(l) for l in sys.stdin if l.strip()]
for r in log:
    r["answer"] = json.loads(r["answer"]) if r.get("answer") else None
req = lambda kind: [r for r in log if r["method"] == "POST" and r["path"].endswith("/" + kind)]
print(eval(sys.argv[1]))' "$1"
}

# --- the site: the demo's feed, with fixed events and the ping targets on a port where nothing listens ------
# The events hold every case of the day without depending on the weekday: one every day, one on every
# weekday listed, one on none, and four every day, so at most three are shown.
python3 - "$DEMO_FEED" "$WORK/feed.json" "$(free_port)" <<'EOF'
import json, sys
feeds = json.load(open(sys.argv[1], encoding="utf-8"))
for f in feeds.values():
    f["country"] = "BR"
    f["events"] = [
        {"start": "00:00", "end": "23:59", "name": "Vigília do farol", "description": "O dia todo.", "days": None},
        {"start": "06:00", "end": "07:00", "name": "Pesca da manhã", "description": "", "days": [0, 1, 2, 3, 4, 5, 6]},
        {"start": "12:00", "end": "13:00", "name": "Caça ao tesouro", "description": "Mapas na ilha.", "days": None},
        {"start": "18:00", "end": "18:30", "name": "Nunca hoje", "description": "", "days": []},
        {"start": "22:00", "end": "22:30", "name": "Comboio mercante", "description": "", "days": None},
    ]
    for t in f.get("ping", {}).get("targets", []):
        t["host"], t["port"] = "127.0.0.1", int(sys.argv[3])
json.dump(feeds, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
EOF
start_server SITE_URL "$WORK/site.log" "$SITE" --feed "$WORK/feed.json" --port 0
# The patch server answers 404 (the launcher stays offline, and reports that as a failure); a crash report
# waits at the site until the test has started watching for the notice, which lasts 15 s on screen.
curl -sf -X POST --data-binary '[{"path":"/live/*","kind":"status","status":404},{"path":"/api/launcher/crash","kind":"hold"}]' \
  "$SITE_URL/_faults" >/dev/null
export VL_PATCH_URL="$SITE_URL/live/" VL_FEED_URL="$SITE_URL/api/launcher" VL_REPORT_URL="$SITE_URL/api/launcher"
export VL_NO_SELF_UPDATE=1

# --- the crash the stand-in game leaves in its log folder --------------------------------------------------
CRASH_TEXT='Falha de segmento em 0x0040A1B2 (Brumaria)'
printf 'crash %s\\nthread 1\nexception EXCEPTION_ACCESS_VIOLATION\nexit 3\n' "$CRASH_TEXT" >"$WORK/plan.txt"
code=0
(cd "$VL_GAME_DIR" && VL_FAKE_GAME_PLAN="$WORK/plan.txt" "$FAKE_GAME") || code=$?
check "the stand-in game ended with its error" "$code" "3"
check "it left its crash text in the game's log folder" "$(cat "$VL_GAME_DIR/log/crash.txt")" "$CRASH_TEXT
thread 1"

start_wm
open_launcher "$LAUNCHER" "$WORK/launcher.log" || give_up "the window never showed a readable page"
# Every notice shown from now on is noted on the page, with whether it could be seen and where its middle
# was across the window; then the site answers.
page "(window.__notices = [], window.__noticeAt = [], new MutationObserver(() => { const n = document.querySelector('.crash-notice');
  if (!n || window.__notices.includes(n.textContent)) return;
  const r = n.getBoundingClientRect();
  window.__notices.push(n.textContent + (n.getClientRects().length ? '' : ' (hidden)'));
  window.__noticeAt.push(Math.round(r.x + r.width / 2)); })
  .observe(document.body, { childList: true, subtree: true, characterData: true }), true)" >/dev/null ||
  give_up "cannot watch the page"
curl -sf -X POST --data-binary '[{"path":"/live/*","kind":"status","status":404}]' "$SITE_URL/_faults" >/dev/null

# --- 1. news, server card and events ------------------------------------------------------------------------
# The site names Brazil: with no language chosen, the page takes Portuguese and asks for that feed.
within 60 page_is "document.documentElement.lang" pt-BR || fail "the page did not take the site's country's language"
feed() { python3 -c 'import json, sys; f = json.load(open(sys.argv[1]))["pt-BR"]; print(eval(sys.argv[2]))' "$WORK/feed.json" "$1"; }
FEATURED=$(feed '[n for n in f["news"] if n["pinned"]][0]["title"]')
within 60 page_is "text('.news-panel .feat-title')" "$FEATURED" ||
  give_up "the news panel does not show the site's featured item (shows [$(page "text('.news-panel')")])"
check "the site was asked for the Portuguese feed" "$(site_log 'any(r["method"] == "GET" and "lang=pt-BR" in r["query"] for r in log)')" "True"
check "the list holds the site's other items, in order" \
  "$(page "all('.news-panel .news-row-title').map((e) => e.textContent).join('|')")" \
  "$(feed '"|".join(n["title"] for n in f["news"] if n["title"] != "'"$FEATURED"'")')"
check "each row carries its category's label" "$(page "all('.news-panel .news-tag').map((e) => e.textContent).join('|')")" \
  "$(feed '"|".join(n["categoryLabel"] for n in f["news"] if n["title"] != "'"$FEATURED"'")')"
check "the tabs: all, then the categories that have one" "$(page "all('.news-tabs [role=tab]').map((e) => e.textContent).join('|')")" \
  "$(feed '"|".join(["Todas"] + [c["label"] for c in f["categories"] if c["tab"]])')"
check "the server card counts the players online" "$(page "text('.server-headline')")" "1.284 piratas online agora"
check "and today's peak" "$(page "text('.server-card .peak')")" "Pico de hoje: 1.502"
check "the status pill says online" "$(page "text('.server-card .badge')")" "Servidor online"
# The clock shows the time in the feed's zone: the same minute as this machine's clock there, give or take the
# time one reading of the page takes.
check "the server clock runs in the feed's zone" "$(python3 - "$(page "document.querySelector('.clock-label').dataset.time")" <<'EOF'
import datetime, sys, zoneinfo
h, m, s = map(int, sys.argv[1].split(":"))
now = datetime.datetime.now(zoneinfo.ZoneInfo("America/Sao_Paulo"))
apart = abs((h * 60 + m) - (now.hour * 60 + now.minute)) % 1440
print("ok" if min(apart, 1440 - apart) <= 2 else f"{sys.argv[1]} while it is {now:%H:%M:%S} there")
EOF
)" "ok"
check "beside it, the zone's label" "$(page "text('.server-clock .muted')")" "Brasília"
check "the community and site buttons follow the feed's links" "$(page "all('.hero-btn small').map((e) => e.textContent).join('|')")" \
  "Entre na comunidade|velmora.example"

# The events and the clock in one reading, so the expected states follow the page's own minute.
EVENTS=$(page "[document.querySelector('.clock-label').dataset.time, all('.events .event').map((e) => [e.querySelector('.ev-time b').textContent,
  e.querySelector('.ev-name').firstChild.textContent, e.dataset.state, e.querySelector('.ev-chip').textContent])]")
check "today's events follow the server's clock" "$(python3 - "$EVENTS" "$WORK/feed.json" <<'EOF'
import json, sys
clock, rows = json.loads(sys.argv[1])
h, m, _ = map(int, clock.split(":"))
now = h * 60 + m
mins = lambda t: int(t[:2]) * 60 + int(t[3:])
events = [e for e in json.load(open(sys.argv[2], encoding="utf-8"))["pt-BR"]["events"] if e["days"] is None or e["days"]]
events.sort(key=lambda e: mins(e["start"]))
state = lambda e: "done" if now >= mins(e["end"]) else "now" if now >= mins(e["start"]) else "soon"
chip = {"now": "Agora", "soon": "Hoje", "done": "Encerrado"}
want = [[e["start"], e["name"], state(e), chip[state(e)]] for e in events]
upcoming = [w for w in want if w[2] != "done"]
want = upcoming[:3] if upcoming else want[-3:]
print("ok" if rows == want else f"shown {rows}, want {want} at {clock}")
EOF
)" "ok"
shot 01-news-events-server

# --- 2. the crash notice --------------------------------------------------------------------------------------
within 60 test "$(site_log 'len(req("crash"))')" = 1 || give_up "the crash was never sent (log: $(site_log 'log'))"
CRASH_NO=$(site_log 'req("crash")[0]["answer"]["relato"]')
check "the crash report carries the game's crash text" "$(site_log 'json.loads(req("crash")[0]["body"])["crash"]')" "$CRASH_TEXT
thread 1"
check "and its exception text" "$(site_log 'json.loads(req("crash")[0]["body"])["excecao"]')" "EXCEPTION_ACCESS_VIOLATION"
within 60 page_is "window.__notices.length > 0" true || fail "no crash notice appeared"
check "the crash notice names the site's number" "$(page "window.__notices.join('|')")" \
  "O jogo fechou com um erro. Enviamos o relatório nº $CRASH_NO para a equipe corrigir."
check "and floats centred across the window" "$(page "window.__noticeAt.join()")" "600"
CRASHES="$VL_GAME_DIR/user/launcher/crash"
check "the sent crash is noted as sent, by its text's digest" "$(cat "$CRASHES/enviados.txt")" \
  "$(printf '%s\nthread 1' "$CRASH_TEXT" | sha256sum | cut -c1-64)"
check "and its report folder is gone" "$(find "$CRASHES" -mindepth 1 -type d | wc -l)" "0"

# --- 3. the lag report ------------------------------------------------------------------------------------------
within 60 page_has "centre('.bottombar .link-btn', 'Estou com lag')" || give_up "no lag link on the bottom bar (phase $(phase))"
check "the launcher is offline: the patch server answered 404" "$(phase)" "offline"
click '.bottombar .link-btn' 'Estou com lag' || give_up "cannot open the lag dialog"
within 60 page_has "centre('.modal textarea')" || give_up "the lag dialog did not open"
COMMENT='travou perto do porto com muita gente'
click '.modal textarea'
xdotool type --delay 30 "$COMMENT"
within 60 page_is "document.querySelector('.modal textarea').value" "$COMMENT" ||
  fail "the comment reads [$(page "document.querySelector('.modal textarea').value")]"
shot 02-lag-dialog
click '.modal .btn.gold' || give_up "no send button in the lag dialog"
within 90 page_has "text('.modal .callout.ok')" ||
  give_up "no answer in the lag dialog (error: $(page "text('.modal .callout.err')"))"
check "the site took one lag report" "$(site_log 'len(req("lag"))')" "1"
LAG_NO=$(site_log 'req("lag")[0]["answer"]["relato"]')
check "the dialog shows the number the site answered" "$(page "text('.modal .callout.ok')")" \
  "Relatório nº $LAG_NO enviado. Obrigado! Se for falar com a equipe no Discord, diga esse número."
check "the report carries the comment as typed" "$(site_log 'json.loads(req("lag")[0]["body"])["comentario"]')" "$COMMENT"
check "the numbers of the two reports differ" "$([[ $LAG_NO != "$CRASH_NO" ]] && echo yes)" "yes"
shot 03-lag-sent
click '.modal .btn.gold' || fail "no close button after sending"
within 60 page_is "document.querySelector('.modal') === null" true || fail "the lag dialog stayed open"
kill -0 $APP 2>/dev/null && pass "the launcher is still running" || fail "the launcher ended"

# --- 4. tips: the page's own, inside the window ---------------------------------------------------------------
# The web view's tooltip (a title attribute) is a desktop window that reached outside the launcher's window.
check "no element carries the web view's own tooltip" "$(page "all('[title]').map((e) => e.outerHTML.slice(0, 80)).join('|')")" ""
AT=$(page "centre('.bottombar .link-btn', 'Estou com lag')")
bring_up
# shellcheck disable=SC2086
xdotool mousemove --window "$W" $AT
within 30 page_has "text('.page-tip:not([hidden])')" || fail "no tip shows over the lag link"
check "the lag link's tip says what the report is" "$(page "text('.page-tip')")" \
  "Mandar para a equipe um relatório do desempenho do jogo, do ping e do seu PC"
check "and stays inside the window, above the link at its foot" "$(page "(() => {
  const r = document.querySelector('.page-tip').getBoundingClientRect();
  const link = all('.bottombar .link-btn').find((e) => e.textContent.includes('Estou com lag')).getBoundingClientRect();
  return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && r.bottom <= link.top;
})()")" "true"
shot 04-tip
xdotool mousemove --window "$W" 600 400

finish
