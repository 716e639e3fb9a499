#!/bin/sh
# Usage: copy_links.sh PANELHOST MODULE SCENARIO DRIVE [RUN OPTION...]
# Links to folders where panelhost's removal of module copies meets them, made in the
# temporary folder it uses (under Wine, $EMULATOR, the prefix's own; the links are made on the
# Linux side and Wine shows them as reparse points): a link named as an ended process's copy
# and an ended copy's folder holding a link, both met by the sweep of `replay`, and a running
# copy's own folder replaced by a link before `run` ends. Every folder linked to must keep
# all its files, whatever their names; the ended copy must go, and the links in its place and
# in it with it (Wine cannot remove a Linux link to a folder without following it: there the
# links stay, and so does the folder holding one, emptied of the rest). DRIVE is what goes
# before a path the program is given ("Z:" under Wine). Within 10 s a stage.
program=$1 module=$2 scenario=$3 drive=$4
shift 4
dir=$(mktemp -d)
out=$dir/out
pid=
if [ -n "$EMULATOR" ]; then
  temp=$(winepath -u "$($EMULATOR cmd /c echo %TEMP% </dev/null | tr -d '\r')")
else
  temp=$dir/tmp
  mkdir "$temp"
  export TMPDIR="$temp"
fi
# No process has this id (see module_copy_test.cpp); $$ keeps runs at once apart.
ended=$temp/panelhost-module-2147483644-$$
own=
trap 'exec 3>&-; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
      rm -rf "$dir" "$ended-link" "$ended-holder"; [ -n "$own" ] && rm -f "$own"' EXIT
name=links-$$.${module##*.}
cp "$module" "$dir/$name"
base=$drive$(dirname "$module")

fail() {
  cat "$out"
  echo "$1"
  exit 1
}

. "$(dirname "$0")/run_waits.sh"

# A folder with files a removal that follows a link would take, one named as the copy is.
victim() {
  mkdir -p "$1/inner"
  for file in "$1/keep" "$1/inner/keep" "$1/$name"; do
    echo keep >"$file"
  done
  touch -d '2 hours ago' "$1"
}

intact() {
  for file in "$1/keep" "$1/inner/keep" "$1/$name"; do
    [ "$(cat "$file" 2>/dev/null)" = keep ] || fail "$2: $file was removed"
  done
}

victim "$dir/named"
ln -s "$dir/named" "$ended-link"
mkdir "$ended-holder"
victim "$dir/inside"
ln -s "$dir/inside" "$ended-holder/link"
echo copy >"$ended-holder/$name"
touch -d '2 hours ago' "$ended-holder"
$EMULATOR "$program" replay --module "$drive$dir/$name" --base "$base" "$scenario" >"$out" 2>&1 \
  </dev/null || fail "replay failed"
intact "$dir/named" "a link named as an ended copy"
intact "$dir/inside" "a link in an ended copy's folder"
if [ -n "$EMULATOR" ]; then
  [ ! -e "$ended-holder/$name" ] || fail "the ended copy was not removed"
else
  [ ! -e "$ended-holder" ] || fail "the ended copy's folder was not removed"
fi

mkfifo "$dir/steps"
$EMULATOR "$program" run --module "$drive$dir/$name" --base "$base" "$@" <"$dir/steps" \
  >"$out" 2>&1 &
pid=$!
exec 3>"$dir/steps"
await "panel started" 100
for copy in "$temp"/panelhost-module-*/"$name"; do
  case $copy in
  "$ended"*) ;; # the link made above, to a folder holding a file of that name
  *) own=$(dirname "$copy") ;;
  esac
done
[ -f "$own/$name" ] || fail "no copy of $name in $temp"
mv "$own" "$dir/moved"
victim "$dir/own"
ln -s "$dir/own" "$own"
printf 'quit\n' >&3
exec 3>&-
await_end 100 quit
[ "$rc" -eq 0 ] || fail "expected exit code 0, got $rc"
intact "$dir/own" "a running copy's folder replaced by a link"
[ -n "$EMULATOR" ] || [ ! -L "$own" ] || fail "the link in place of the copy's folder was left"
exit 0
