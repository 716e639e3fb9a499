#!/bin/sh
# Usage: reload_run.sh HOW PANELHOST FIRST SECOND DRIVE [RUN OPTION...]
# Runs `panelhost run` (through $EMULATOR, if set) on a copy of the module FIRST (in a folder
# with a Cyrillic name, so that the watch and the reload meet a name outside any ANSI code
# page), routes 3 to
# 5 at its prompt, then writes a file that is not a module over the module's file, then the
# module SECOND: each is loaded anew as HOW says:
#   watch  the run is given --watch and must notice each change by itself;
#   step   `reload` is typed after each change.
# The broken file, and then SECOND cut short at several points (as a build failing half way
# leaves it), must each leave the session alive, saying why, with panel steps refused; SECOND
# must start (its RN 7 0 2) on the router as it was (its poll of destination 5 finds 3), and
# the run must end with 0 once it reads `quit`. Under --watch the file is missing for a
# second before SECOND comes, as when a build links it anew, and SECOND is then written in
# pieces with pauses shorter than the watch's wait for a file to settle: neither is a reload.
# The
# module's file is written over in place while the module runs, as a build writes it (under
# Wine through the Windows program `copy`, which Windows refuses for a loaded DLL). DRIVE is
# what goes before a path the program is given ("Z:" under Wine). Within 10 s a stage.
how=$1 program=$2 first=$3 second=$4 drive=$5
shift 5
# Wine reads the arguments as UTF-8 text.
export LC_ALL=C.UTF-8
dir=$(mktemp -d)
out=$dir/out
mkdir "$dir/модуль"
module=$dir/модуль/module.${first##*.}
pid=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
: >"$out"
cp "$first" "$module"
mkdir "$dir/tmp"
watch=
[ "$how" = watch ] && watch=--watch
mkfifo "$dir/steps"
TMPDIR=$dir/tmp $EMULATOR "$program" run $watch --module "$drive$module" "$@" <"$dir/steps" \
  >"$out" 2>&1 &
pid=$!
exec 3>"$dir/steps"

fail() {
  cat "$out"
  echo "$1"
  exit 1
}

. "$(dirname "$0")/run_waits.sh"

# A path as the Windows program `copy` takes it.
windows() {
  printf '%s%s' "$drive" "$1" | tr / '\\'
}

# Writes $1 over the module's file in place, then reloads it as HOW says.
replace() {
  if [ -n "$EMULATOR" ]; then
    $EMULATOR cmd /c copy /y "$(windows "$1")" "$(windows "$module")" </dev/null >/dev/null 2>&1 ||
      fail "Windows refused to replace the module's file"
  else
    cat "$1" >"$module"
  fi
  [ "$how" = step ] && printf 'reload\n' >&3
}

await "> RN 7 0 1" 100
printf 'route 7 3 5\n' >&3
await "< revertive 7 5 3" 100

printf 'not a module\n' >"$dir/broken"
replace "$dir/broken"
await "module not reloaded: cannot load $drive$module" 100
printf 'choose Sources 1\n' >&3
await "there is no panel: the module did not reload: cannot load $drive$module" 100

# SECOND cut just after its headers, and at 1 % and 5 % of it (inside what the loader maps).
size=$(wc -c <"$second")
failed=1
for length in 2048 $((size / 100)) $((size / 20)); do
  head -c "$length" "$second" >"$dir/cut"
  replace "$dir/cut"
  failed=$((failed + 1))
  await "module not reloaded: cannot load $drive$module" 100 $failed
done

if [ "$how" = watch ]; then
  # A build that removes the file to link it anew: the gap is waited for, not loaded.
  rm "$module"
  sleep 1
  # A build writing the file in pieces: each piece a pause after the one before.
  : >"$module"
  from=0
  for to in 2048 8192 32768 "$size"; do
    tail -c +$((from + 1)) "$second" | head -c $((to - from)) >>"$module"
    from=$to
    sleep 0.2
  done
else
  replace "$second"
fi
await "> RN 7 0 2" 100
await "module reloaded: $drive$module" 100
# Its poll of destination 5: the route made before is still there.
await "< revertive 7 5 3" 100 2
printf 'quit\n' >&3
exec 3>&-
await_end 100 quit
cat "$out"
[ "$rc" -eq 0 ] || fail "expected exit code 0, got $rc"
[ "$(grep -cF "module not reloaded" "$out")" -eq "$failed" ] ||
  fail "expected $failed failed reloads"
[ "$(grep -cF "module reloaded" "$out")" -eq 1 ] || fail "expected one reload"
# The copies it loaded are gone with it (Wine keeps its own temporary folder).
[ -n "$EMULATOR" ] || [ -z "$(ls -A "$dir/tmp")" ] || fail "copies left behind: $(ls "$dir/tmp")"
exit 0
