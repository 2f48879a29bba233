#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it. Arguments go to the game (zelvo --help).
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
[ "${1:-}" = "--web" ] || zelvo_install_deps
# The compiler cache lives in the user's cache directory, outside the checkout, so a fresh clone
# on the same machine reuses it; paths under the checkout are hashed relative to it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ "${1:-}" = "--web" ]; then
  # The web game, served by a zelvo-server of its own: ./run.sh --web [PORT]
  shift
  port="${1:-8080}"
  zelvo_install_deps "${ZELVO_WEB_PACKAGES[@]}"
  cmake --preset web >/dev/null
  cmake --build --preset web >/dev/null
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target zelvo-server >/dev/null
  data="${XDG_DATA_HOME:-$HOME/.local/share}/zelvo/web-server"
  echo "zelvo: the web game is at http://127.0.0.1:$port/ (Ctrl-C stops it)"
  exec ./build/release/server/zelvo-server --listen "127.0.0.1:$port" --data "$data" --web build/web/web
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target zelvo >/dev/null
exec ./build/release/src/app/zelvo "$@"
