#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it. Arguments go to the game (zelvo --help).
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
zelvo_install_deps
# The compiler cache lives in the user's cache directory, outside the checkout, so a fresh clone
# on the same machine reuses it; paths under the checkout are hashed relative to it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target zelvo >/dev/null
exec ./build/release/src/app/zelvo "$@"
