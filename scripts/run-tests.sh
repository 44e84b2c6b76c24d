#!/usr/bin/env bash
# Sets up a machine, builds everything and runs every test. The quick checks come first, so
# that a failure shows in minutes: the optimised build, the front end's tests and every test of
# that build (the lab tests need root for their network namespaces). Then the sanitizer build
# and its tests, the application's release build, and every fuzz target briefly on its seeds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/install-deps.sh
echo "=== include edges"
bash scripts/check-include-edges.sh
JOBS="$(nproc)"
# Paths relative to the checkout, so that a clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true

# CI treats every compiler warning as an error.
build() {
  echo "=== build: $1"
  cmake --preset "$1" -DTOLV_WERROR=ON >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
}

status=0
build default
echo "=== tests: front end"
(cd apps/desktop/ui && npm test --silent) || status=1
echo "=== tests: default"
ctest --preset default || status=1

build asan
echo "=== tests: asan"
ctest --preset asan || status=1

# The release build is the application's; building it here keeps the README's run command true.
build release

# The fuzz targets (clang); each runs a few seconds over its seeds, and a crash fails CI.
echo "=== build: fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
echo "=== fuzz: every target over its seeds"
bash scripts/fuzz-all.sh --seconds 4 --jobs "$((JOBS < 8 ? JOBS : 8))" || status=1
exit "$status"
