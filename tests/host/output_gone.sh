#!/bin/sh
# Usage: output_gone.sh HOW PANELHOST [RUN OPTION...]
# Starts `panelhost run` with its output on a pipe whose reader goes away, and its steps as
# HOW says:
#   prompt     steps on standard input, each printing more once the reader is gone (after
#              the first bytes, as `panelhost run | head -c 16`);
#   no-prompt  --no-prompt, printing nothing more once the reader is gone (after 2 s).
# The run must end within 10 s with exit code 1 (not a signal), saying on standard error why.
how=$1 program=$2
shift 2
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/out" "$dir/steps"
if [ "$how" = no-prompt ]; then
  "$program" run --no-prompt "$@" >"$dir/out" 2>"$dir/err" </dev/null &
else
  "$program" run "$@" <"$dir/steps" >"$dir/out" 2>"$dir/err" &
fi
pid=$!
# This script's writes of steps may outlast the run's input; the run keeps SIGPIPE as it got it.
trap '' PIPE
# Opened in the order the run opens them, so that neither waits for the other.
if [ "$how" = no-prompt ]; then
  exec 3>/dev/null
else
  exec 3>"$dir/steps"
fi
if [ "$how" = no-prompt ]; then
  # Everything it prints at start-up, so that only a look at the idle pipe can find the end.
  timeout 2 cat "$dir/out" >/dev/null
else
  head -c 16 "$dir/out" >/dev/null
fi
for i in 1 2 3 4 5 6 7 8 9 10; do
  printf 'show\n' >&3 2>/dev/null
  sleep 0.1
done
waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge 100 ]; then
    echo "still running 10 s after its reader went away"
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
wait "$pid"
rc=$?
exec 3>&-
pid=
cat "$dir/err"
if [ "$rc" -ne 1 ]; then
  echo "expected exit code 1, got $rc"
  exit 1
fi
if ! grep -qF "standard output can no longer be written" "$dir/err"; then
  echo "expected a message on standard error"
  exit 1
fi
