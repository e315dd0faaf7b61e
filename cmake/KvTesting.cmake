# GoogleTest for both builds and the kv_add_gtest() helper.
#
# Native builds use the installed GoogleTest package and register each test
# case with ctest. The Windows build compiles /usr/src/googletest with the
# cross compiler and registers one ctest test per executable, because every
# Wine start costs time.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  add_library(kv_gtest INTERFACE)
  target_link_libraries(kv_gtest INTERFACE gtest gmock)
  add_library(kv_gtest_main INTERFACE)
  target_link_libraries(kv_gtest_main INTERFACE gtest_main gmock)
else()
  find_package(GTest REQUIRED)
  add_library(kv_gtest INTERFACE)
  target_link_libraries(kv_gtest INTERFACE GTest::gtest GTest::gmock)
  add_library(kv_gtest_main INTERFACE)
  target_link_libraries(kv_gtest_main INTERFACE GTest::gtest_main GTest::gmock)
endif()

# Time limits in seconds, so that a fault fails its test instead of hanging
# the suite: one GoogleTest case (native builds register each case), and one
# whole suite run under Wine. The test presets' execution timeout covers every
# other test.
set(KV_TEST_TIMEOUT 60)
set(KV_TEST_SUITE_TIMEOUT 600)
set(KV_GTEST_REPORT_DIR ${CMAKE_BINARY_DIR}/gtest-results)

# kv_add_gtest(<name> SOURCES <files...> [LIBRARIES <libs...>] [LOADS_PLUGIN] [NO_MAIN])
#
# Every suite links the shared test support (kv_test_support).
# LOADS_PLUGIN: the test loads the built plugin through the host stand-in, so
# it is built as an executable that loads the plugin (kv_add_plugin_host) and
# gets the plugin's path as KV_PLUGIN_PATH.
function(kv_add_gtest name)
  cmake_parse_arguments(T "LOADS_PLUGIN;NO_MAIN" "" "SOURCES;LIBRARIES" ${ARGN})
  if(T_NO_MAIN)
    set(gtest_library kv_gtest)
  else()
    set(gtest_library kv_gtest_main)
  endif()
  if(T_LOADS_PLUGIN)
    kv_add_plugin_host(${name} BUILT_PLUGIN SOURCES ${T_SOURCES}
      LIBRARIES ${gtest_library} kv_test_support ${T_LIBRARIES})
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE kv_build_options ${gtest_library} kv_test_support ${T_LIBRARIES})
  endif()
  target_compile_definitions(${name} PRIVATE
    KV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(CMAKE_CROSSCOMPILING)
    # The whole suite is one ctest test; its GoogleTest report lets the test
    # summary count the cases run inside. The path is relative: GoogleTest
    # under Wine takes a path without a drive letter as relative.
    file(RELATIVE_PATH report ${CMAKE_CURRENT_BINARY_DIR} ${KV_GTEST_REPORT_DIR}/${name}.xml)
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${report} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${KV_TEST_SUITE_TIMEOUT})
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT ${KV_TEST_TIMEOUT}
      PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT})
  endif()
endfunction()
