#!/bin/sh
# Usage: record_web.sh RECORDING PANELHOST [RUN OPTION...]
# Records a session of `panelhost run --record RECORDING` (through $EMULATOR, if set) that
# is driven on its web API and at its prompt in turn: a choice and a route from the page,
# then a tick and `show` typed, a choice from the page again, and `quit`. Ends with the
# run's exit code; record_replay.cmake then checks the file.
recording=$1 program=$2
shift 2
dir=$(mktemp -d)
out=$dir/out
pid=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/steps"
: >"$out"
$EMULATOR "$program" run --record "$recording" --port 0 "$@" <"$dir/steps" >"$out" 2>&1 &
pid=$!
exec 3>"$dir/steps"

. "$(dirname "$0")/run_waits.sh"

# What the page sends; the run answers once the module thread has carried it out.
act() {
  if ! curl -sS -f --max-time 10 -H 'Content-Type: application/json' -d "$2" "$url$1"; then
    cat "$out"
    echo "refused: $1 $2"
    exit 1
  fi
  echo
}

await "http://127.0.0.1:"
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$out" | head -n 1)
act api/choose '{"control":"Sources","value":3}'
act api/route '{"source":4,"dest":6}'
printf 'tick 1\nshow\n' >&3
await "+-- timers:"
act api/choose '{"control":"Destinations","value":5}'
printf 'quit\n' >&3
exec 3>&-
await_end 300 quit
cat "$out"
exit "$rc"
