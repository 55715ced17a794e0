# zs_embed_assets(TARGET <lib> SYMBOL <function> DIR <folder>)
# Compiles every file under <folder> into a static library <lib> holding a
# Brotli-compressed table keyed by request path ("/" + relative path), reached
# as `const zs::AssetTable& <function>()`. DEPENDS: files whose change
# re-runs the step (a folder filled at build time, e.g. the web interface).
find_program(ZS_BROTLI brotli REQUIRED)
set(ZS_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zs_embed_assets_gen.cmake)
function(zs_embed_assets)
  cmake_parse_arguments(E "" "TARGET;SYMBOL;DIR" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${E_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_assets.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUT=${out} -DSYMBOL=${E_SYMBOL} -DBROTLI=${ZS_BROTLI}
            -P ${ZS_EMBED_SCRIPT}
    DEPENDS ${files} ${E_DEPENDS} ${ZS_EMBED_SCRIPT}
    COMMENT "Compressing ${E_DIR} into ${E_SYMBOL}" VERBATIM)
  add_library(${E_TARGET} STATIC ${out})
  target_link_libraries(${E_TARGET} PUBLIC zs_config)
endfunction()
