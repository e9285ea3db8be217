# vel_add_tests(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers each of its tests with CTest.
# Tests run with the source tree's folder of the test as working directory
# available through the VEL_SOURCE_DIR environment variable.
function(vel_add_tests name)
  if(NOT VEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VEL_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
