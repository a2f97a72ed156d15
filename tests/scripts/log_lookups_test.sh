#!/usr/bin/env bash
# scripts/log-lookups.sh on commands that never start, that fail, and that kill the shell around them: it
# says what ran, keeps the command's own status, and its DNS stub never outlives the run.
#   log_lookups_test.sh OUTPUT-FOLDER      (as root, as the script itself; 77 when it cannot run here)
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/log-lookups.sh"
out=${1:?usage: $0 OUTPUT-FOLDER}
((EUID == 0)) && command -v unshare >/dev/null && command -v python3 >/dev/null || {
  echo "needs root, unshare and python3: skipped"
  exit 77
}
rm -rf "$out"
mkdir -p "$out"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# run NAME COMMAND...: the script's output in $said, its status in $status, its log in $out/NAME.log.
run() {
  local name=$1
  shift
  said=$("$script" "$out/$name.log" "$@" 2>&1)
  status=$?
  printf '%s\n' "$said" >"$out/$name.out"
}

# The stub of a run, found by its log among every process's arguments, still there after the run ended;
# given a few seconds, as the kernel takes a moment to end a process whose parent died.
stub_left() {
  local log=$1 f pids=() args
  for f in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t args 2>/dev/null <"$f" || continue
    [[ ${args[0]:-} == *python3 && ${args[1]:-} == - && ${args[2]:-} == "$log" ]] && pids+=("${f:6:-8}")
  done
  for _ in $(seq 50); do
    local alive=()
    for f in "${pids[@]}"; do kill -0 "$f" 2>/dev/null && alive+=("$f"); done
    ((${#alive[@]} == 0)) && return 1
    pids=("${alive[@]}")
    sleep 0.1
  done
  echo "${pids[*]}"
}

run missing /nonexistent/command
[[ $said == *"none but localhost"* ]] && fail "a command that never started is said to have looked nothing up: $said"
[[ $said == *"did not start"* ]] || fail "a command that never started is not said so: $said"
((status != 0)) || fail "a command that never started ends the run with 0"

# The stub answers every name but localhost with "no such name", so getent fails: the lookup itself is what
# the script sees.
run failing sh -c 'getent hosts outside.example; exit 5'
((status == 5)) || fail "a command that ended with 5 after an outside lookup: the run ends with $status"
[[ $said == *outside.example* ]] || fail "the outside name is not listed: $said"
run outside sh -c 'getent hosts outside.example; exit 0'
((status == 3)) || fail "a command that succeeded after an outside lookup: the run ends with $status, not 3"
run quiet sh -c 'getent hosts localhost >/dev/null; exit 4'
((status == 4)) || fail "a command that ended with 4 and looked up localhost only: the run ends with $status"
[[ $said == *"none but localhost"* ]] || fail "a run that looked up localhost only: $said"
run fine true
((status == 0)) || fail "a command that ended well without lookups: the run ends with $status"

# The command kills the shell it runs in, the one that started the stub.
run killed sh -c 'kill -KILL $PPID'
((status != 0)) || fail "a run whose shell was killed ends with 0"
[[ $said == *"did not run to its end"* ]] || fail "a run whose shell was killed is not said so: $said"
if left=$(stub_left "$out/killed.log"); then
  fail "the stub outlived the shell that started it (pid $left)"
  kill $left
fi
for name in failing outside quiet fine; do
  if left=$(stub_left "$out/$name.log"); then
    fail "the stub of the run '$name' outlived it (pid $left)"
    kill $left
  fi
done

((failed == 0)) && echo "all passed"
exit $failed
