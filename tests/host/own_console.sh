#!/bin/sh
# Usage: own_console.sh PANELHOST
# `panelhost` with no arguments in a console of its own (under Wine: the Windows console that
# Wine makes for a program started on a terminal, as Windows makes one for a program started
# from Explorer), through $EMULATOR: the short help asks for Enter and the program waits for
# it, then ends with 1. Within 30 s a stage.
program=$1
dir=$(mktemp -d)
out=$dir/out
pid=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
: >"$out"
mkfifo "$dir/keys"
script -qec "exec $EMULATOR '$program' >'$out' 2>&1" /dev/null <"$dir/keys" >/dev/null 2>&1 &
pid=$!
exec 3>"$dir/keys"
. "$(dirname "$0")/run_waits.sh"
await "Press Enter to close this window." 300
sleep 1
kill -0 "$pid" 2>/dev/null || { cat "$out"; echo "ended without waiting for Enter"; exit 1; }
printf '\r' >&3
await_end 300 Enter
[ "$rc" -eq 1 ] || { cat "$out"; echo "expected exit code 1, got $rc"; exit 1; }
grep -qF "panelhost run " "$out" || { cat "$out"; echo "no short help"; exit 1; }
exit 0
