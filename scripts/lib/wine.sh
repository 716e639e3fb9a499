# Sourced by the scripts that run Windows programs: one Wine server, silent, for the run.
#
#   wine_start         exports WINEDEBUG and WINEPREFIX (build/wineprefix unless the caller
#                      set one), starts the server and the prefix's own processes
#   wine_stop          stops the server, with every Windows process of the prefix
#   wine_stop_if_ours  wine_stop when wine_start chose the prefix: a caller that set
#                      WINEPREFIX (scripts/test) keeps its server for the steps after
wine_start() {
  if [ -z "${WINEPREFIX:-}" ]; then
    wine_ours=1
    export WINEPREFIX="$PWD/build/wineprefix"
  fi
  export WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 || true
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}

wine_stop_if_ours() {
  if [ "${wine_ours:-0}" -eq 1 ]; then wine_stop; fi
}
