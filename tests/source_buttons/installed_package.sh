#!/bin/sh
# Usage: installed_package.sh SOURCE_ROOT WORK_DIR PANELHOST [TOOLCHAIN_FILE]
# Builds the panel framework from SOURCE_ROOT and installs it into WORK_DIR/prefix, then
# builds panels/source_buttons as an outside project would, in a build tree of its own that
# finds only that prefix, and checks the module with PANELHOST: `validate`, then `replay` of
# the panel's scenarios. With TOOLCHAIN_FILE both builds are cross builds (the Windows DLL);
# EMULATOR (e.g. wine) runs PANELHOST.
set -eu
root=$1
work=$2
panelhost=$3
toolchain=${4:-}
emulator=${EMULATOR:-}

rm -rf "$work"
mkdir -p "$work"
set --
if [ -n "$toolchain" ]; then
  set -- "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
fi

step() {
  echo "== $*"
}

step "the package: build and install into $work/prefix"
cmake -S "$root" -B "$work/package-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVUR_BUILD_HOST_APP=OFF -DBUILD_TESTING=OFF "$@" >"$work/package-configure.log" 2>&1 ||
  { cat "$work/package-configure.log"; exit 1; }
cmake --build "$work/package-build" -j 2 >"$work/package-build.log" 2>&1 ||
  { cat "$work/package-build.log"; exit 1; }
cmake --install "$work/package-build" --prefix "$work/prefix" >/dev/null

step "the panel: its own build tree, finding the package in the prefix only"
cmake -S "$root/panels/source_buttons" -B "$work/panel-build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Wconversion" "$@" \
  >"$work/panel-configure.log" 2>&1 || { cat "$work/panel-configure.log"; exit 1; }
found=$(sed -n 's/^vexa_panel_DIR:PATH=//p' "$work/panel-build/CMakeCache.txt")
case $found in
  "$work/prefix"/*) echo "vexa_panel found in $found" ;;
  *) echo "vexa_panel was found in \"$found\", not in the prefix $work/prefix"; exit 1 ;;
esac
cmake --build "$work/panel-build" >"$work/panel-build.log" 2>&1 ||
  { cat "$work/panel-build.log"; exit 1; }

if [ -n "$toolchain" ]; then
  module=$work/panel-build/source_buttons.dll
else
  module=$work/panel-build/source_buttons.so
fi
for file in "$module" "$work/panel-build/source_buttons.vexa_ui"; do
  [ -f "$file" ] || { echo "the panel build made no $file"; exit 1; }
done
if [ -n "$emulator" ]; then
  # The Windows program reads the Unix root as drive Z:.
  module=Z:$module
fi

step "validate"
$emulator "$panelhost" validate --module "$module"
step "replay"
$emulator "$panelhost" replay --quiet --module "$module" "$root/panels/source_buttons/scenarios"
