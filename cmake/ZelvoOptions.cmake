# Warning and sanitizer flags applied to every target we define.
add_library(zelvo_options INTERFACE)
# (-Wshadow=local is GCC's; clang builds only the fuzz harnesses.)
target_compile_options(zelvo_options INTERFACE -Wall -Wextra -Wpedantic
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(ZELVO_WERROR)
  target_compile_options(zelvo_options INTERFACE -Werror)
endif()
if(ZELVO_SANITIZE)
  target_compile_options(zelvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(zelvo_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZELVO_FUZZ)
  # Coverage for the fuzzer in everything the harnesses link; the harnesses add the fuzzer's main.
  target_compile_options(zelvo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zelvo_options INTERFACE -fsanitize=address,undefined)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Asio 1.18 does not detect coroutines under clang with libstdc++.
  target_compile_definitions(zelvo_options INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
endif()

# zelvo_add_library(name SOURCES... [DEPS ...]) — a static library with our flags.
function(zelvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC zelvo_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zelvo_add_test(name SOURCES... DEPS ...) — a GoogleTest binary registered with ctest.
function(zelvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelvo_options ${ARG_DEPS} GTest::gmock_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}"
    ENVIRONMENT "ZELVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
