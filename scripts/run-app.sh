#!/usr/bin/env bash
# Sets up a machine, builds the application and starts it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec ./build/release/apps/desktop/tolv-ubo-qx-halvedorn "$@"
