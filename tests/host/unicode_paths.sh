#!/bin/sh
# Usage: unicode_paths.sh PANELHOST MODULE LAYOUT SCENARIO CONFIG DRIVE [RUN OPTION...]
# Every command that takes a path, given paths in a folder with a Cyrillic name and in one
# with an emoji (outside any ANSI code page): MODULE, its LAYOUT, the SCENARIO and the router
# CONFIG it names are copied there, then (through $EMULATOR, if set)
#   validate --module --layout --config   passes, naming the module and the layout;
#   replay --module FILE, and the folder  passes, naming the scenario;
#   run --module --base --config --record starts with the layout, names the recording;
#   run, then `record start FILE` typed   records there;
#   replay --base of both recordings      passes.
# Each path must come back in the output byte for byte, with one kind of separator. DRIVE
# is what goes before a path the program is given ("Z:" under Wine). Within 60 s a command.
program=$1 module=$2 layout=$3 scenario=$4 config=$5 drive=$6
shift 6
# Wine reads the arguments as UTF-8 text.
export LC_ALL=C.UTF-8
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0

# Runs the program with the given arguments; fails unless it ends with 0 and its output holds
# each of the texts in $want (one a line).
expect() {
  timeout 60 $EMULATOR "$program" "$@" <"$steps" >"$dir/out" 2>&1
  rc=$?
  missing=
  while IFS= read -r text; do
    [ -z "$text" ] && continue
    grep -qF -- "$text" "$dir/out" || missing="$missing
  $text"
  done <<EOF
$want
EOF
  if [ "$rc" -ne 0 ] || [ -n "$missing" ]; then
    cat "$dir/out"
    echo "panelhost $*: expected exit code 0 (got $rc) and in the output:$missing"
    status=1
  fi
}

for name in "Юрий" "😀 panels"; do
  folder=$dir/$name
  mkdir "$folder"
  ext=${module##*.}
  cp "$module" "$folder/vur_orvel.$ext"
  cp "$layout" "$folder/vur_orvel.vexa_ui"
  cp "$scenario" "$folder/sample.scn"
  cp "$config" "$folder/$(basename "$config")"
  at=$drive$folder
  steps=/dev/null
  want="module $at/vur_orvel.$ext, version
layout $at/vur_orvel.vexa_ui"
  expect validate --module "$at/vur_orvel.$ext" --layout "$at/vur_orvel.vexa_ui" \
    --config "$at/$(basename "$config")"
  want="PASS $at/sample.scn"
  expect replay --module "$at/vur_orvel.$ext" "$at/sample.scn"
  expect replay --quiet --module "$at/vur_orvel.$ext" "$at/"
  printf 'choose Sources 12\nchoose Destinations 34\npress Take\n' >"$dir/steps"
  steps=$dir/steps
  want="panel started with layout $at/vur_orvel.vexa_ui
recording the session to $at/recorded.scn"
  expect run --module "$at/vur_orvel.$ext" --base "$at" --config "$at/$(basename "$config")" \
    --record "$at/recorded.scn" "$@"
  printf 'record start %s\nchoose Sources 3\nrecord stop\n' "$at/typed.scn" >"$dir/steps"
  want="recording to $at/typed.scn
recorded $at/typed.scn"
  expect run --module "$at/vur_orvel.$ext" "$@"
  steps=/dev/null
  want="PASS $at/recorded.scn
PASS $at/typed.scn"
  expect replay --module "$at/vur_orvel.$ext" --base "$at" "$at/recorded.scn" "$at/typed.scn"
done
exit $status
