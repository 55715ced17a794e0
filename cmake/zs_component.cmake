# Where libraries loaded at run time go: beside the programs, which find them
# next to /proc/self/exe.
if(CMAKE_LIBRARY_OUTPUT_DIRECTORY)
  set(ZS_LOADED_LIBRARY_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
elseif(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(ZS_LOADED_LIBRARY_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
else()
  set(ZS_LOADED_LIBRARY_DIR ${CMAKE_BINARY_DIR}/bin)
endif()

# zs_component(NAME <lib> DIR <folder> [DEPS ...] [PRIVATE_DEPS ...])
# A component is a static library from <folder>/src/*.cpp with public headers in
# <folder>/include; its GoogleTest files <folder>/tests/*.cpp form <lib>_tests.
function(zs_component)
  cmake_parse_arguments(C "" "NAME;DIR" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${C_DIR}/src/*.cpp ${C_DIR}/src/*/*.cpp)
  add_library(${C_NAME} STATIC ${srcs})
  target_include_directories(${C_NAME} PUBLIC ${C_DIR}/include PRIVATE ${C_DIR}/src)
  target_link_libraries(${C_NAME} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
  if(ZS_BUILD_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${C_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${C_NAME}_tests ${tsrcs})
      target_include_directories(${C_NAME}_tests PRIVATE ${C_DIR}/src ${C_DIR}/tests)
      target_link_libraries(${C_NAME}_tests PRIVATE ${C_NAME} ${C_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_compile_definitions(${C_NAME}_tests PRIVATE ZS_TOOLS_DIR="${CMAKE_BINARY_DIR}/tools")
      gtest_discover_tests(${C_NAME}_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# zs_cli_test(NAME <name> SCRIPT <file.sh> [ARGS ...]): a bash check that runs built tools.
function(zs_cli_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT" "ARGS" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND bash ${T_SCRIPT} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES LABELS cli
    ENVIRONMENT "ZS_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()
