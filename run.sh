#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it. Arguments go to the game (zelvo --help).
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
zelvo_install_deps
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target zelvo >/dev/null
exec ./build/release/src/app/zelvo "$@"
