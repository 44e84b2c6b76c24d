#!/usr/bin/env bash
# Sets up a machine, builds everything and runs every test: the optimised build with all
# tests (the lab tests need root for their network namespaces), then the sanitizer build; the
# application's release build is compiled too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/install-deps.sh
JOBS="$(nproc)"
# Paths relative to the checkout, so that a clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true

# The release build is the application's; building it here keeps the README's run command true.
for preset in default asan release; do
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
done

status=0
echo "=== tests: front end"
(cd apps/desktop/ui && npm test --silent) || status=1
for preset in default asan; do
  echo "=== tests: $preset"
  ctest --preset "$preset" || status=1
done
exit "$status"
