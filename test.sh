#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest.
#   ./test.sh              optimised build with warnings as errors, then the sanitizer build of the tests
#   ZELVO_NO_ASAN=1 ./test.sh   skips the sanitizer build (quicker local runs)
#   ZELVO_NO_WEB=1 ./test.sh    skips the web build and its browser test
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
zelvo_install_deps

jobs=$(nproc 2>/dev/null || echo 2)
# The compiler cache lives in the user's cache directory, outside the checkout, so a fresh clone
# on the same machine reuses it; paths under the checkout are hashed relative to it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CTEST_PARALLEL_LEVEL="$jobs"
# Headless by default: no display, no sound card.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

# The window tests need an X display: start a private Xvfb when there is none.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  n=91
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
fi
# Software drawing: the same pixels on every machine.
export SDL_RENDER_DRIVER="${SDL_RENDER_DRIVER:-software}"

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
# The game in a browser: the web build (its libraries are built once from Debian's sources into
# the user's cache directory and reused) and the headless-browser test against a real zelvo-server.
if [ "${ZELVO_NO_WEB:-0}" != "1" ]; then
  zelvo_install_deps "${ZELVO_WEB_PACKAGES[@]}"
  echo "== web: configure (builds the web libraries the first time: about ten minutes)"
  cmake --preset web >/dev/null
  echo "== web: build"
  cmake --build --preset web -j "$jobs"
  echo "== web: browser test"
  tests/web/browser_test.py --server build/ci/server/zelvo-server --web build/web/web --game build/ci/src/app/zelvo
fi
if [ "${ZELVO_NO_ASAN:-0}" != "1" ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  run_preset ci-asan
fi
echo "== all tests passed"
