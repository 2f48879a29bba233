# The browser build (emscripten): the libraries come from tools/web-deps.sh, which builds them once
# from Debian's source packages into the user's cache directory and prints where they are.
set(ZELVO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(ZELVO_BUILD_BENCH OFF CACHE BOOL "" FORCE)
if(NOT ZELVO_WEB_PREFIX)
  message(STATUS "Looking for the web libraries (built once, about ten minutes, when missing)")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/web-deps.sh
    OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tools/web-deps.sh failed (${_rc}); its logs are under ~/.cache/zelvo/web-deps")
  endif()
  set(ZELVO_WEB_PREFIX ${_prefix} CACHE PATH "The web libraries' install prefix" FORCE)
endif()
message(STATUS "Web libraries: ${ZELVO_WEB_PREFIX}")
list(PREPEND CMAKE_PREFIX_PATH ${ZELVO_WEB_PREFIX})
list(PREPEND CMAKE_FIND_ROOT_PATH ${ZELVO_WEB_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "${ZELVO_WEB_PREFIX}/lib/pkgconfig:${ZELVO_WEB_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# C++ exceptions are off by default in emscripten; the game catches them. A coroutine that hands
# over to another one does so by a tail call, which WebAssembly has as a feature of its own
# (every current browser has it).
string(APPEND CMAKE_CXX_FLAGS " -fexceptions -mtail-call")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fexceptions -mtail-call")
# libc++ 13's missing C++20 pieces (<coroutine>, float <charconv>).
include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/cmake/web/shim)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-experimental-coroutine>)

# The static installs export only the "-static" names of the SDL libraries.
find_package(SDL2 REQUIRED CONFIG GLOBAL)
find_package(SDL2_image REQUIRED CONFIG GLOBAL)
find_package(SDL2_ttf REQUIRED CONFIG GLOBAL)
find_package(SDL2_mixer REQUIRED CONFIG GLOBAL)
foreach(lib SDL2_image SDL2_ttf SDL2_mixer)
  if(NOT TARGET ${lib}::${lib})
    add_library(${lib}::${lib} ALIAS ${lib}::${lib}-static)
  endif()
endforeach()
