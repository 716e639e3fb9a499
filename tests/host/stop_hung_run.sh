#!/bin/sh
# Usage: stop_hung_run.sh PANELHOST MODULE BASE CALL [RUN OPTION...]
# Starts `panelhost run --no-prompt` on a module that hangs, sends SIGTERM once the module
# says it hangs, and checks that the program ends within a few seconds, non-zero, naming
# CALL. The bounds are generous: the program is meant to end within about a second.
program=$1 module=$2 base=$3 call=$4
shift 4
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" run --no-prompt --module "$module" --base "$base" "$@" >"$out" 2>&1 &
pid=$!
waited=0
until grep -q "fixture: hanging" "$out"; do
  if [ "$waited" -ge 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    cat "$out"
    echo "the module did not begin to hang"
    kill -KILL "$pid" 2>/dev/null
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
kill -TERM "$pid"
waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge 100 ]; then
    cat "$out"
    echo "still running 10 s after SIGTERM"
    kill -KILL "$pid"
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
wait "$pid"
rc=$?
cat "$out"
if [ "$rc" -eq 0 ]; then
  echo "expected a non-zero exit"
  exit 1
fi
if ! grep -qF "hangs in $call" "$out" || ! grep -q "^panelhost run: " "$out"; then
  echo "expected a message that the module hangs in $call"
  exit 1
fi
