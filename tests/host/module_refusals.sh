#!/bin/sh
# Usage: module_refusals.sh PANELHOST MODULE DRIVE [RUN OPTION...]
# Files that are no module given as the module to `replay`, `validate` and `run` (through
# $EMULATOR, if set): a FIFO without a writer, a folder, a device, and MODULE cut just after
# its headers and at 1 % and 5 % of it (inside what the loader maps). Each command must end
# within 20 s with exit code 1 and say "cannot load FILE: " and why, never by a signal or a
# hang; under Wine MODULE marked as a DLL for x64 too, with Windows' text for error 193. DRIVE
# is what goes before a path the program is given ("Z:" under Wine).
program=$1 module=$2 drive=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ext=${module##*.}
mkdir "$dir/folder.$ext"
mkfifo "$dir/fifo.$ext"
size=$(wc -c <"$module")
files="$drive$dir/fifo.$ext $drive$dir/folder.$ext"
for length in 2048 $((size / 100)) $((size / 20)); do
  head -c "$length" "$module" >"$dir/cut-$length.$ext"
  files="$files $drive$dir/cut-$length.$ext"
done
if [ -n "$EMULATOR" ]; then
  files="$files NUL"
else
  files="$files /dev/zero"
  export TMPDIR="$dir"
fi
status=0
# Runs `panelhost $1 --module $2 $3...` and checks how it refuses the module: the output
# must hold "cannot load FILE: " and $why (default: anything).
why=.
refused() {
  command=$1 file=$2
  shift 2
  timeout 20 $EMULATOR "$program" "$command" --module "$file" "$@" </dev/null >"$dir/out" 2>&1
  rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q "cannot load $file: $why" "$dir/out"; then
    cat "$dir/out"
    echo "$command --module $file: expected exit code 1 and why it cannot load ($why), got $rc"
    status=1
  fi
}
for file in $files; do
  refused replay "$file" "$dir"
  refused validate "$file"
  refused run "$file" --no-prompt "$@"
done
# Windows: MODULE marked as a DLL for x64 is refused in Windows' own words, named as such
# (validate reads it whole before loading it, so only run and replay load it).
if [ -n "$EMULATOR" ]; then
  cp "$module" "$dir/x64.$ext"
  header=$(od -An -tu4 -j60 -N4 "$module" | tr -d ' ')
  printf '\144\206' | dd of="$dir/x64.$ext" bs=1 seek=$((header + 4)) conv=notrunc 2>/dev/null
  why="[^(]* (error 193): not a 32-bit Windows DLL"
  refused run "$drive$dir/x64.$ext" --no-prompt "$@"
fi
exit $status
