# The unit test programs of one test folder.
#
# kv_unit_tests(PREFIX <prefix> LIBS <library>... [DEFINITIONS <definition>...])
#   Makes every <Unit>Test.cc of the current source folder one test program named
#   <prefix><Unit>Test (an empty prefix keeps the file's name), linked with the libraries and
#   GoogleTest's main, and registers its tests with ctest.
function(kv_unit_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS;DEFINITIONS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cc)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${ARG_PREFIX}${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main)
    if(ARG_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
