#!/bin/sh
# Usage: record_lost.sh PANELHOST [RUN OPTION...]
# A recording whose file cannot be written is told, never lost silently: `--record` of a
# device is refused at the start (exit 1); at the prompt, `record start` of a FIFO nobody
# reads is refused at once and the session goes on; a recording whose writes the system
# refuses midway (a file size limit set on the running process, as a full disk refuses) is
# told with the file and the reason, and the run exits 1 at its end.
program=$1
shift
dir=$(mktemp -d)
out=$dir/out
pid=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT

printf 'quit\n' | "$program" run --record /dev/full "$@" >"$out" 2>&1
rc=$?
if [ "$rc" -eq 0 ] || ! grep -qF '/dev/full: is not a regular file' "$out"; then
  cat "$out"
  echo "run --record /dev/full: expected exit code 1 and the refusal, got $rc"
  exit 1
fi

mkfifo "$dir/steps" "$dir/unread" "$dir/output"
: >"$out"
# Through a pipe: the limit set below holds for every regular file the run writes.
cat "$dir/output" >"$out" &
# A write past the limit fails (EFBIG) instead of ending the process.
trap '' XFSZ
"$program" run "$@" <"$dir/steps" >"$dir/output" 2>&1 &
pid=$!
exec 3>"$dir/steps"

. "$(dirname "$0")/run_waits.sh"

await "panel started" 100
printf 'record start %s\n' "$dir/unread" >&3
await "unread: is not a regular file" 50
printf 'record start %s\n' "$dir/recorded.scn" >&3
await "recording to" 50
prlimit --pid "$pid" --fsize=4096 || exit 1
i=1
while [ "$i" -le 60 ]; do
  printf 'choose Sources %s\n' "$i" >&3
  i=$((i + 1))
done
await "recorded.scn: cannot write: File too large" 100
printf 'show\nquit\n' >&3
exec 3>&-
await_end 300 quit
cat "$out"
if [ "$rc" -ne 1 ]; then
  echo "expected exit code 1 after the lost recording, got $rc"
  exit 1
fi
if [ "$(tail -c 1 "$dir/recorded.scn" | od -An -c | tr -d ' ')" != '\n' ]; then
  echo "the recording does not end with a whole line"
  exit 1
fi
