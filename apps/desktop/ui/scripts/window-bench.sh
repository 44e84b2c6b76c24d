#!/usr/bin/env bash
# Start-up figures in a real window (see preview/window-bench.mjs), in a private network
# namespace; needs root. The program is the release build unless SHOTS_BINARY names another.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
DEFAULT_APP="$HERE/../../../../build/release/apps/desktop/tolv-ubo-qx-halvedorn"
if [ -z "${SHOTS_BINARY:-}" ] && [ -x "$DEFAULT_APP" ]; then export SHOTS_BINARY="$(realpath "$DEFAULT_APP")"; fi
SHOTS_SCRIPT="$HERE/preview/window-bench.mjs" exec "$HERE/preview/shots.sh" /tmp/unused-shots bench
