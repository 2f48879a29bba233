#!/usr/bin/env bash
# Builds the browser build's libraries (SDL2 and its font/image/sound libraries, FreeType, HarfBuzz,
# FriBidi, libpng, zlib, PCRE2, libsodium, SQLite, Opus) with emscripten from Debian's own source packages,
# once, into the user's cache directory. Later builds find the ready prefix and reuse it.
#
#   tools/web-deps.sh            prints the prefix (building it first if it is missing); progress on stderr
#   JOBS=3 tools/web-deps.sh     parallel jobs for each library's build (default 3)
#
# Once the new prefix is complete, those of earlier versions of this script are removed.
#
# emscripten's own ports download from the internet; nothing here fetches anything but Debian source
# packages, with a private apt list so the system's apt configuration is untouched. The prefix holds
# absolute paths (.pc files, CMake configs), so it is built in place at its final path, keyed on this
# script and the emscripten package version.
# Needs: emscripten cmake ninja-build pkg-config dpkg-dev autotools-dev autoconf automake libtool tcl bc
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=${ZELVO_WEB_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo/web-deps}
JOBS=${JOBS:-3}
KEY=$( { cat "$HERE/web-deps.sh"; dpkg-query -W emscripten; } | sha256sum | cut -c1-16)
W=$ROOT/$KEY
PREFIX=$W/prefix
if [ -f "$W/complete" ]; then echo "$PREFIX"; exit 0; fi
mkdir -p "$ROOT"
exec 9> "$ROOT/$KEY.lock"; flock 9                      # one builder per key
if [ -f "$W/complete" ]; then echo "$PREFIX"; exit 0; fi
rm -rf "$W"; mkdir -p "$W/apt/lists/partial" "$W/src" "$PREFIX" "$W/bld"
SRC=$W/src BLD=$W/bld
echo "web-deps: building $W" >&2

export NODE_PATH=/usr/share/nodejs   # a node from outside Debian does not search Debian's node modules (acorn)
export EMCC_CORES=$JOBS
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig   # never pick up the host's .pc files
export PKG_CONFIG_PATH=

fetch_sources() {
  echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' \
      > "$W/apt/sources.list"
  local apto=(-o Dir::Etc::SourceList="$W/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$W/apt/lists")
  apt-get "${apto[@]}" update > "$W/apt/update.log" 2>&1
  (cd "$SRC" && apt-get "${apto[@]}" source --download-only libsdl2 libsdl2-ttf libsdl2-image libsdl2-mixer \
      freetype harfbuzz fribidi libpng1.6 zlib pcre2 libsodium sqlite3 opus > "$W/apt/source.log" 2>&1
   for d in *.dsc; do dpkg-source --no-check -x "$d" > /dev/null 2>&1; done)
}
src() { local d; d=$(ls -d "$SRC/$1"-[0-9]*/ | head -1); echo "${d%/}"; }   # unpacked tree of a source package

CM=(emcmake cmake -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_FIND_ROOT_PATH="$PREFIX"
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)
cmake_lib() {  # name source-package [cmake args...]
  local name=$1 dir; dir=$(src "$2"); shift 2
  "${CM[@]}" -S "$dir" -B "$BLD/$name" "$@" > "$BLD/$name.configure.log" 2>&1
  cmake --build "$BLD/$name" -j"$JOBS" > "$BLD/$name.build.log" 2>&1
  cmake --install "$BLD/$name" > "$BLD/$name.install.log" 2>&1
}

b_zlib() {  # its CMake build needs a file the dfsg tarball drops and renames zconf.h in place: own configure, in a copy
  cp -a "$(src zlib)" "$BLD/zlib"; cd "$BLD/zlib"
  emconfigure ./configure --static --prefix="$PREFIX" > "$BLD/zlib.configure.log" 2>&1
  emmake make -j"$JOBS" libz.a > "$BLD/zlib.build.log" 2>&1
  mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  cp libz.a "$PREFIX/lib/"; cp zlib.h zconf.h "$PREFIX/include/"; cp zlib.pc "$PREFIX/lib/pkgconfig/"
}
b_libpng() { cmake_lib libpng libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
               -DZLIB_ROOT="$PREFIX" -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"; }
b_sdl2() { cmake_lib sdl2 libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF; }
b_freetype() { cmake_lib freetype freetype -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_PNG=ON \
                 -DFT_DISABLE_HARFBUZZ=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_ROOT="$PREFIX"; }
b_harfbuzz() { cmake_lib harfbuzz harfbuzz -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF \
                 -DHB_HAVE_GOBJECT=OFF -DHB_BUILD_TESTS=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF
  # its exported CMake config names Threads::Threads without finding it and an include folder "/harfbuzz":
  # mend both, or every find_package(SDL2_ttf) after it fails
  sed -i -e 's|INTERFACE_INCLUDE_DIRECTORIES "/harfbuzz"|INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include/harfbuzz"|' \
         -e 's|"Threads::Threads;|"|' "$PREFIX/lib/cmake/harfbuzz/harfbuzzConfig.cmake"; }
b_fribidi() {  # autotools; its 2018 config.sub does not know emscripten, so take the system's newer one
  cp -a "$(src fribidi)" "$BLD/fribidi"; cd "$BLD/fribidi"
  cp /usr/share/misc/config.sub /usr/share/misc/config.guess .
  emconfigure ./configure --prefix="$PREFIX" --host=wasm32-unknown-emscripten --disable-shared --enable-static \
      --disable-docs > "$BLD/fribidi.configure.log" 2>&1
  emmake make -j"$JOBS" -C lib > "$BLD/fribidi.build.log" 2>&1
  emmake make -C lib install > "$BLD/fribidi.install.log" 2>&1
  make install-pkgconfigDATA >> "$BLD/fribidi.install.log" 2>&1
}
b_sdl2_ttf() { cmake_lib sdl2_ttf libsdl2-ttf -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=ON -DSDL2TTF_SAMPLES=OFF; }
b_sdl2_image() { cmake_lib sdl2_image libsdl2-image -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_DEPS_SHARED=OFF \
                   -DSDL2IMAGE_BACKEND_STB=OFF -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_JPG=OFF -DSDL2IMAGE_SVG=ON \
                   -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF \
                   -DSDL2IMAGE_SAMPLES=OFF -DZLIB_ROOT="$PREFIX" -DPNG_PNG_INCLUDE_DIR="$PREFIX/include" \
                   -DPNG_LIBRARY="$PREFIX/lib/libpng.a"; }
b_sdl2_mixer() { cmake_lib sdl2_mixer libsdl2-mixer -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
                   -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF \
                   -DSDL2MIXER_MP3=OFF -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=STB \
                   -DSDL2MIXER_WAVE=ON; }
b_pcre2() { cmake_lib pcre2 pcre2 -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF; }
b_libsodium() {  # the Debian tree has no configure script: regenerate it; flags as for its own wasm build
  cp -a "$(src libsodium)" "$BLD/libsodium"; cd "$BLD/libsodium"
  autoreconf -fi > "$BLD/libsodium.configure.log" 2>&1
  emconfigure ./configure --prefix="$PREFIX" --host=wasm32-unknown-emscripten --disable-shared --enable-static \
      --without-pthreads --disable-ssp --disable-asm --disable-pie CFLAGS=-O2 >> "$BLD/libsodium.configure.log" 2>&1
  emmake make -j"$JOBS" -C src/libsodium > "$BLD/libsodium.build.log" 2>&1
  emmake make -C src/libsodium install > "$BLD/libsodium.install.log" 2>&1
  make install-pkgconfigDATA >> "$BLD/libsodium.install.log" 2>&1
}
b_sqlite3() {  # Debian ships the full tree: make the amalgamation with the host compiler and tclsh, then emcc it
  local s; s=$(src sqlite3)
  mkdir -p "$BLD/sqlite3/host"; cd "$BLD/sqlite3/host"
  "$s/configure" > "$BLD/sqlite3.configure.log" 2>&1
  make -j"$JOBS" sqlite3.c > "$BLD/sqlite3.build.log" 2>&1
  emcc -O2 -c sqlite3.c -o ../sqlite3.o -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION=1 >> "$BLD/sqlite3.build.log" 2>&1
  emar rcs "$PREFIX/lib/libsqlite3.a" ../sqlite3.o
  cp sqlite3.h "$s/src/sqlite3ext.h" "$PREFIX/include/"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\nName: SQLite\nDescription: SQL database engine\nVersion: 3.40.1\nLibs: -L${libdir} -lsqlite3\nCflags: -I${includedir}\n' \
      "$PREFIX" > "$PREFIX/lib/pkgconfig/sqlite3.pc"
}
b_opus() {  # its release tarball lacks a file its CMake build includes: autotools, with the system's config.sub
  cp -a "$(src opus)" "$BLD/opus"; cd "$BLD/opus"
  cp /usr/share/misc/config.sub /usr/share/misc/config.guess .
  emconfigure ./configure --prefix="$PREFIX" --host=wasm32-unknown-emscripten --disable-shared --enable-static \
      --disable-extra-programs --disable-doc --disable-rtcd --disable-intrinsics --disable-stack-protector \
      > "$BLD/opus.configure.log" 2>&1
  emmake make -j"$JOBS" > "$BLD/opus.build.log" 2>&1
  emmake make install > "$BLD/opus.install.log" 2>&1
}
b_nlohmann() {  # header-only: Debian's nlohmann-json3-dev as installed
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake" "$PREFIX/share/pkgconfig"
  cp -a /usr/include/nlohmann "$PREFIX/include/"
  cp -a /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  cp -a /usr/share/pkgconfig/nlohmann_json.pc "$PREFIX/share/pkgconfig/"
}

t0=$(date +%s)
fetch_sources
echo "web-deps: sources fetched in $(( $(date +%s) - t0 )) s" >&2
for l in zlib libpng sdl2 freetype harfbuzz fribidi sdl2_ttf sdl2_image sdl2_mixer pcre2 libsodium sqlite3 opus nlohmann; do
  s=$(date +%s)
  set +e; ( set -e; "b_$l" ); rc=$?; set -e   # a subshell, not under "if", so set -e holds inside
  if [ $rc != 0 ]; then echo "web-deps: $l FAILED, see $BLD/$l.*.log" >&2; exit 1; fi
  printf 'web-deps: %-11s %4d s\n' "$l" "$(( $(date +%s) - s ))" | tee -a "$W/times.txt" >&2
done
rm -rf "$BLD" "$SRC"/*/                         # keep the prefix, the source packages and the logs
echo "web-deps: all built in $(( $(date +%s) - t0 )) s" | tee -a "$W/times.txt" >&2
touch "$W/complete"
# Prefixes of earlier recipes go, unless a build of theirs is running (it holds its lock).
for old in "$ROOT"/*/; do
  old=${old%/}
  k=$(basename "$old")
  [ "$k" = "$KEY" ] && continue
  ( flock -n 8 && rm -rf "$old" && rm -f "$ROOT/$k.lock" ) 8> "$ROOT/$k.lock" || true
done
echo "$PREFIX"
