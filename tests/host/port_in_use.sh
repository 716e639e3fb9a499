#!/bin/sh
# Usage: port_in_use.sh PANELHOST [RUN OPTION...]
# A port another program listens on, given to `panelhost run` (through $EMULATOR, if set) as
# the web page's --port and as --serve-emberplus: each run must end with 1 within 60 s,
# saying in words that the port is in use (never a bare number or the network library's
# own text). The port's holder is a first `panelhost run` on free ports, ended by `quit`.
program=$1
shift
dir=$(mktemp -d)
out=$dir/first
pid=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
: >"$out"
mkfifo "$dir/steps"
$EMULATOR "$program" run --port 0 --serve-emberplus 0 "$@" <"$dir/steps" >"$out" 2>&1 &
pid=$!
exec 3>"$dir/steps"
. "$(dirname "$0")/run_waits.sh"
await "Ember+ provider on" 300
web=$(sed -n 's#^Panel web page: http://127\.0\.0\.1:\([0-9]*\)/.*#\1#p' "$out")
ember=$(sed -n 's#^Ember+ provider on 127\.0\.0\.1:\([0-9]*\) .*#\1#p' "$out")
status=0
refused() {
  want=$1
  shift
  timeout 60 $EMULATOR "$program" run --no-prompt "$@" </dev/null >"$dir/second" 2>&1
  rc=$?
  if [ "$rc" -ne 1 ] || ! grep -qF -- "$want" "$dir/second"; then
    cat "$dir/second"
    echo "run $*: expected exit code 1 (got $rc) and: $want"
    status=1
  fi
}
refused "cannot listen on 127.0.0.1 port $web: the port is in use by another program" \
  --port "$web"
refused "cannot listen on 127.0.0.1:$ember: the port is in use by another program" \
  --port 0 --serve-emberplus "$ember"
echo quit >&3
await_end 100 quit
exit $status
