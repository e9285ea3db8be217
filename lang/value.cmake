# Values: the tagged value of the macro language, its conversions, printing
# and operator tables.
add_library(vel_lang_value STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/value.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/value_convert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/value_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/value_ops.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/error_seam.cpp)
target_link_libraries(vel_lang_value PUBLIC vel_base vel_locale)

vel_add_tests(lang_value_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_core_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_convert_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_print_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/value_ops_test.cpp
  LIBS vel_lang_value)
