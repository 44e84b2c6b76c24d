#!/usr/bin/env bash
# Takes the screenshots of shots.mjs: an X server, WebKitWebDriver and the page server, all in a
# private network namespace that has only its own loopback.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:-/tmp/ui-shots}"
SCENARIOS="${2:-lab,empty,stress}"
exec unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  home=$(mktemp -d /tmp/ui-shots-home.XXXXXX)
  export HOME=$home/home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home
  mkdir -p $HOME/Documents $XDG_DATA_HOME $XDG_CONFIG_HOME $XDG_CACHE_HOME; chmod 700 $home
  export DISPLAY=:77
  Xvfb :77 -screen 0 1400x2700x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  node "'"$HERE"'/serve.mjs" 8123 & srv=$!
  WebKitWebDriver --port=4444 >/dev/null 2>&1 & drv=$!
  trap "kill $xvfb $srv $drv 2>/dev/null || true; rm -rf $home" EXIT
  sleep 1.5
  DISPLAY=:77 node "${SHOTS_SCRIPT:-'"$HERE"'/shots.mjs}" 4444 8123 "'"$OUT"'" "'"$SCENARIOS"'"
'
