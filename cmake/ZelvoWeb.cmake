# The browser build (emscripten): the libraries come from tools/web-deps.sh, which builds them once
# from Debian's source packages into the user's cache directory and prints where they are.
set(ZELVO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(ZELVO_BUILD_BENCH OFF CACHE BOOL "" FORCE)
# Asked at every configure (an instant answer once built), so a changed recipe is built anew;
# -DZELVO_WEB_PREFIX=DIR uses a prefix of one's own instead.
set(ZELVO_WEB_PREFIX "" CACHE PATH "The web libraries' install prefix (empty: tools/web-deps.sh's)")
set(_prefix ${ZELVO_WEB_PREFIX})
if(NOT _prefix)
  message(STATUS "Looking for the web libraries (built once, about ten minutes, when missing)")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/web-deps.sh
    OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tools/web-deps.sh failed (${_rc}); its logs are under ~/.cache/zelvo/web-deps")
  endif()
endif()
message(STATUS "Web libraries: ${_prefix}")
# A new prefix (a changed recipe): forget what was found in the old one.
if(ZELVO_WEB_PREFIX_USED AND NOT ZELVO_WEB_PREFIX_USED STREQUAL _prefix)
  get_cmake_property(_cached CACHE_VARIABLES)
  foreach(_var IN LISTS _cached)
    get_property(_value CACHE ${_var} PROPERTY VALUE)
    string(FIND "${_value}" "${ZELVO_WEB_PREFIX_USED}" _at)
    if(NOT _at EQUAL -1)
      unset(${_var} CACHE)
    endif()
  endforeach()
endif()
set(ZELVO_WEB_PREFIX_USED ${_prefix} CACHE INTERNAL "")
list(PREPEND CMAKE_PREFIX_PATH ${_prefix})
list(PREPEND CMAKE_FIND_ROOT_PATH ${_prefix})
set(ENV{PKG_CONFIG_LIBDIR} "${_prefix}/lib/pkgconfig:${_prefix}/share/pkgconfig")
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
