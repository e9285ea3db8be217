# Executor, runtime errors, classes and the run driver of the macro language.
add_library(vel_lang STATIC
  ${CMAKE_CURRENT_LIST_DIR}/object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_eval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_builtin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_diag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_fpe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp.cpp)
target_link_libraries(vel_lang PUBLIC vel_lang_syntax vel_lang_value vel_base)

vel_add_tests(lang_exec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec_interface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/module_search_test.cpp
  LIBS vel_lang)
