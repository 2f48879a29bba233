#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest.
#   ./test.sh              optimised build with warnings as errors, then the sanitizer build of the tests
#   ZELVO_NO_ASAN=1 ./test.sh   skips the sanitizer build (quicker local runs)
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
zelvo_install_deps

jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
export CTEST_PARALLEL_LEVEL="$jobs"
# Headless by default: no display, no sound card.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

run_preset() {
  local preset=$1
  echo "== $preset: configure"
  cmake --preset "$preset" >/dev/null
  echo "== $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
}

run_preset ci
if [ "${ZELVO_NO_ASAN:-0}" != "1" ]; then
  run_preset ci-asan
fi
echo "== all tests passed"
