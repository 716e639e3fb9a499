# Waits of the scripts that drive `panelhost run` (sourced): the run's process is $pid, its
# output the file $out. Each prints the output and exits 1 when what it waits for never
# comes.

# Waits up to $2 tenths of a second for the output to show $1 (at least $3 times: default
# once).
await() {
  waited=0
  until [ "$(grep -cF -- "$1" "$out")" -ge "${3:-1}" ]; do
    if [ "$waited" -ge "$2" ] || ! kill -0 "$pid" 2>/dev/null; then
      cat "$out"
      echo "never came: $1"
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# Waits up to $1 tenths of a second for the run to end ($2 says after what), then sets rc
# to its exit code.
await_end() {
  waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge "$1" ]; then
      cat "$out"
      echo "still running $(($1 / 10)) s after $2"
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$pid"
  rc=$?
  pid=
}
