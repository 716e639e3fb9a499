#!/bin/sh
# Usage: stop_run.sh HOW READY TYPED WANT PANELHOST [RUN OPTION...]
# Starts `panelhost run` (through $EMULATOR, if set), waits until its output shows READY,
# types TYPED and Enter at its prompt (if not empty) and waits for WANT to show (for a hung
# module: a moment, for the step to wait behind the hung call), then stops it as HOW says:
#   sigterm, sighup  that signal (the run is given --no-prompt);
#   ctrl-c   Ctrl+C typed on the terminal the run reads its steps from (a pseudo-terminal
#            that `script` gives it: the Windows console under Wine).
# WANT "hangs in CALL": the run must end non-zero, naming CALL; otherwise it must end with 0.
# Either within 10 s: the program is meant to end within about a second.
how=$1 ready=$2 typed=$3 want=$4 program=$5
shift 5
# Started with SIGHUP ignored (nohup), the run keeps ignoring it, as it should: nothing to
# test then (exit 77: skipped).
if [ "$how" = sighup ] && [ $((0x$(sed -n 's/^SigIgn:\s*//p' /proc/$$/status) & 1)) -ne 0 ]; then
  echo "SIGHUP is ignored here"
  exit 77
fi
dir=$(mktemp -d)
out=$dir/out
pid=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
: >"$out"
if [ "$how" != ctrl-c ]; then
  $EMULATOR "$program" run --no-prompt "$@" >"$out" 2>&1 &
  pid=$!
else
  mkfifo "$dir/keys"
  # The program in place of the shell, so that only it gets the terminal's Ctrl+C.
  command="exec $EMULATOR '$program' run"
  for arg in "$@"; do
    command="$command '$arg'"
  done
  script -qec "$command >'$out' 2>&1" /dev/null <"$dir/keys" >/dev/null 2>&1 &
  pid=$!
  exec 3>"$dir/keys"
fi

. "$(dirname "$0")/run_waits.sh"

await "$ready" 300
if [ -n "$typed" ]; then
  printf '%s\r' "$typed" >&3
  case $want in
    "hangs in "*) sleep 0.5 ;;
    *) await "$want" 100 ;;
  esac
fi
if [ "$how" != ctrl-c ]; then
  kill -s "$(echo "${how#sig}" | tr a-z A-Z)" "$pid"
else
  printf '\003' >&3
fi
await_end 100 "$how"
cat "$out"
case $want in
  "hangs in "*)
    if [ "$rc" -eq 0 ]; then
      echo "expected a non-zero exit"
      exit 1
    fi
    if ! grep -qF "panelhost run: stopped while the module $want" "$out"; then
      echo "expected a message that the module $want"
      exit 1
    fi
    ;;
  *)
    if [ "$rc" -ne 0 ]; then
      echo "expected exit code 0, got $rc"
      exit 1
    fi
    if ! grep -qF "$want" "$out"; then
      echo "missing from the output: $want"
      exit 1
    fi
    ;;
esac
