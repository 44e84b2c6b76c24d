#!/usr/bin/env bash
# Sets up a machine, builds everything and runs every test: the optimised build with all
# tests (the lab tests need root for their network namespaces), then the sanitizer build; the
# application's release build is compiled too, and every fuzz target runs briefly on its seeds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/install-deps.sh
echo "=== include edges"
bash scripts/check-include-edges.sh
JOBS="$(nproc)"
# Paths relative to the checkout, so that a clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true

# The release build is the application's; building it here keeps the README's run command true.
# CI treats every compiler warning as an error.
for preset in default asan release; do
  echo "=== build: $preset"
  cmake --preset "$preset" -DTOLV_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
done
# The fuzz targets (clang); each runs a few seconds over its seeds below, and a crash fails CI.
echo "=== build: fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"

status=0
echo "=== tests: front end"
(cd apps/desktop/ui && npm test --silent) || status=1
for preset in default asan; do
  echo "=== tests: $preset"
  ctest --preset "$preset" || status=1
done
echo "=== fuzz: every target over its seeds"
bash scripts/fuzz-all.sh --seconds 4 --jobs "$((JOBS < 8 ? JOBS : 8))" || status=1
exit "$status"
