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
