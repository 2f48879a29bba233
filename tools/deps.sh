#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need, when any is missing.
# Sourced by run.sh and test.sh.
ZELVO_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost-dev libssl-dev nlohmann-json3-dev libfribidi-dev libsodium-dev libpcre2-dev
  libsqlite3-dev libpq-dev postgresql-15 libopus-dev libcurl4-openssl-dev libpng-dev
  libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev libsdl2-mixer-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core dbus-daemon
  libnats-dev nats-server haproxy
)
# The web game's build (tools/web-deps.sh, the web preset) and its browser test.
ZELVO_WEB_PACKAGES=(
  emscripten dpkg-dev debian-archive-keyring autotools-dev autoconf automake libtool tcl
  chromium chromium-driver python3-selenium
)

# zelvo_install_deps [MORE PACKAGES...]
zelvo_install_deps() {
  local missing=()
  for p in "${ZELVO_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "zelvo: installing Debian packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "zelvo: these packages are missing and I am not root (and sudo is absent): ${missing[*]}" >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
