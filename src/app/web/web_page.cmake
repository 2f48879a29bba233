# The web game: build/web/web/ holds index.html, zelvo.js, zelvo.wasm and zelvo.data (the
# pictures, texts and fonts), each big one also gzipped beside it, ready to be served as they are
# (zelvo-server --web build/web/web sends the gzipped copy to browsers that take it).
set(ZELVO_WEB_OUT ${CMAKE_BINARY_DIR}/web)
set(ZELVO_WEB_FONTS /usr/share/fonts/truetype/dejavu)
add_executable(zelvo web/web_main.cpp)
target_link_libraries(zelvo PRIVATE zelvo_options zelvo_app zelvo_engine_sdl zelvo_platform_web)
target_compile_definitions(zelvo PRIVATE ZELVO_VERSION="${PROJECT_VERSION}")
set_target_properties(zelvo PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${ZELVO_WEB_OUT})
# SDL built from source calls two of emscripten's JavaScript helpers that only its own SDL port
# pulls in; the list sits in a file, since a "$" does not survive a link option.
target_link_options(zelvo PRIVATE
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864 -sENVIRONMENT=web
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free
  -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_CURRENT_SOURCE_DIR}/web/js_funcs.json
  -lidbfs.js
  "--preload-file=${CMAKE_SOURCE_DIR}/assets@/assets"
  "--preload-file=${ZELVO_WEB_FONTS}/DejaVuSans.ttf@/fonts/DejaVuSans.ttf"
  "--preload-file=${ZELVO_WEB_FONTS}/DejaVuSans-Bold.ttf@/fonts/DejaVuSans-Bold.ttf")
set_property(TARGET zelvo APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/js_funcs.json)
file(GLOB_RECURSE ZELVO_WEB_ASSETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*)
set_property(TARGET zelvo APPEND PROPERTY LINK_DEPENDS ${ZELVO_WEB_ASSETS})
find_program(ZELVO_GZIP gzip REQUIRED)
add_custom_command(TARGET zelvo POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/web/index.html ${ZELVO_WEB_OUT}/index.html
  COMMAND ${ZELVO_GZIP} -9 -n -k -f zelvo.wasm zelvo.js zelvo.data
  WORKING_DIRECTORY ${ZELVO_WEB_OUT})

# What the browser build supplies itself, checked under node (tests/web/web_checks.cpp).
add_executable(web_checks ${CMAKE_SOURCE_DIR}/tests/web/web_checks.cpp)
target_link_libraries(web_checks PRIVATE zelvo_options zelvo_online)
set_target_properties(web_checks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/checks)
target_link_options(web_checks PRIVATE -sENVIRONMENT=node -sEXIT_RUNTIME=1)
