# Builds the web interface (ui/build.mjs) into ${ZS_UI_DIST} whenever its
# sources change. ${ZS_UI_STAMP} is the file to depend on; the folder's content
# (index.html and two hashed assets) is only known once the build ran.
# Without node or ui/node_modules the variables stay unset and the program
# keeps its placeholder page.
find_program(ZS_NODE node)
set(_zs_ui ${PROJECT_SOURCE_DIR}/ui)
if(ZS_NODE AND EXISTS ${_zs_ui}/node_modules/esbuild/package.json)
  set(ZS_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
  set(ZS_UI_STAMP ${CMAKE_BINARY_DIR}/ui/dist.stamp)
  file(GLOB_RECURSE _zs_ui_sources CONFIGURE_DEPENDS ${_zs_ui}/src/*)
  add_custom_command(OUTPUT ${ZS_UI_STAMP}
    COMMAND ${ZS_NODE} ${_zs_ui}/build.mjs --out ${ZS_UI_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${ZS_UI_STAMP}
    DEPENDS ${_zs_ui_sources} ${_zs_ui}/build.mjs ${_zs_ui}/package-lock.json
    WORKING_DIRECTORY ${_zs_ui}
    COMMENT "Building the web interface into ${ZS_UI_DIST}" VERBATIM)
  add_custom_target(zs_ui_dist DEPENDS ${ZS_UI_STAMP})
else()
  message(WARNING "web interface not built (node or ui/node_modules missing: run scripts/setup); placeholder page embedded")
endif()
