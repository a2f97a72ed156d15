#!/usr/bin/env bash
# The window behind an open dialog, as a player sees it in the real window: blurred whole and still. The
# pointer rests on the settings button until its tip shows, opens the dialog with a click and then moves
# about the window beside the dialog while the play button's light band comes round: the parts of the
# window beside the dialog must look exactly as they did when it opened (a repaint under the blur drew a
# hard-edged patch: a sharp box where the tip went away, seams across the play button). Also: a launcher
# started without a language (the C locale) shows its page in Portuguese.
#   dialog_test.sh LAUNCHER OUT_FOLDER   (inside xvfb-run -s "-screen 0 1920x1080x24 -noreset")
LAUNCHER=$1 OUT=$2
source "$(dirname "$0")/lib.sh"
rm -f "$OUT"/*.png
start_wm

give_up() {
  fail "$1"
  keep_evidence launcher.log
  finish
}

# No language anywhere in the environment: the C locale, which the web engine would report as American English.
unset LANGUAGE LC_MESSAGES
unset LC_ALL LANG
LC_ALL=C open_launcher "$LAUNCHER" "$WORK/launcher.log" || give_up "the window or its page never came"
check "a launcher without a language shows its page in Portuguese" "$(page "document.documentElement.lang")" "pt-BR"
check "the settings button is worded in Portuguese" "$(page "document.querySelector('.tb-pill.icon').dataset.tip")" \
  "Configurações"

# The start-up check has ended (no update server here) and the panels have risen.
within 60 page_is "document.querySelector('.bottombar').dataset.phase !== 'checking' && all('.panel').every((p) => p.getAnimations().length === 0)" true ||
  give_up "the page never came to rest: phase $(phase)"
within 30 page_is "!!document.querySelector('.play-btn.shine')" true || give_up "the play button does not shine"

# The pointer rests on the settings button until its tip shows, then opens the dialog there.
at=$(page "centre('.tb-pill.icon')")
[[ "$at" =~ ^[0-9]+\ [0-9]+$ ]] || give_up "no settings button"
bring_up
# shellcheck disable=SC2086
xdotool mousemove --window "$W" $at
tip_shown="getComputedStyle(document.querySelector('.tb-pill.icon'), '::after').opacity === '1'"
within 20 page_is "$tip_shown" true || give_up "the settings button's tip never showed"
xdotool click 1
moving="document.getAnimations().some((a) => a.effect?.getComputedTiming().iterations !== Infinity && a.playState !== 'finished')"
within 30 page_is "!!document.querySelector('.modal') && !($moving)" true || give_up "the settings dialog never opened"
check "the tip is put away with the dialog, under the still pointer" \
  "$(page "getComputedStyle(document.querySelector('.tb-pill.icon'), '::after').visibility")" hidden

# The parts of the window beside the dialog box (a wide one, 760 px, centred): its left and right strips.
read -r box_left box_right <<<"$(page "(r => [r.left, r.right].map(Math.round).join(' '))(document.querySelector('.modal').getBoundingClientRect())")"
[[ -n ${box_right:-} ]] || give_up "the dialog box has no place"
left_part="$((box_left - 4))x720+0+0"
right_part="$((1200 - box_right - 4))x720+$((box_right + 4))+0"
strips() {  # strips NAME: the two strips of a screenshot of the window, side by side
  shot "$1"
  convert "$OUT/$1.png" \( -clone 0 -crop "$left_part" +repage \) \( -clone 0 -crop "$right_part" +repage \) \
    -delete 0 +append "$WORK/$1-strips.png"
}
# How many pixels of two strip pictures differ by more than a trace.
differing() { { compare -metric AE -fuzz 3% "$WORK/$1-strips.png" "$WORK/$2-strips.png" null: 2>&1 || true; } | cut -d' ' -f1; }

strips opened
# The pointer leaves the settings button for the title bar beside it and comes back; then, for 7 s (the play
# button's band comes round every 6 s, the server clock ticks every second, the crown bobs), the window is
# looked at again and again.
read -r x y <<<"$at"
xdotool mousemove --window "$W" $((x - 30)) "$y" sleep 0.3 mousemove --window "$W" $((x - 60)) "$y" sleep 0.3 \
  mousemove --window "$W" "$x" "$y"
worst=0
worst_at=
for i in $(seq 20); do
  strips "later-$i"
  n=$(differing opened "later-$i")
  [[ "$n" =~ ^[0-9]+$ ]] || give_up "the pictures could not be compared: $n"
  if ((n > worst)); then worst=$n worst_at=later-$i; fi
  sleep 0.35
done
if ((worst == 0)); then
  pass "behind the dialog nothing changes while the pointer moves and the page's timers run"
else
  fail "behind the dialog $worst pixels changed (see $OUT/opened.png and $OUT/$worst_at.png)"
fi
# Still blurred all along (the radius alternates by a hundredth of a pixel when something changes under it).
check_match "the window behind the dialog is blurred" "$(page "getComputedStyle(document.querySelector('.stage')).filter")" \
  '^blur\(4(\.01)?px\)$'

xdotool key --clearmodifiers Escape
within 20 page_is "!document.querySelector('.modal')" true || fail "Escape did not close the dialog"
finish
