# Lexer, parser and code model of the macro language.
add_library(vel_lang_syntax STATIC
  ${CMAKE_CURRENT_LIST_DIR}/token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compile_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ast_dump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser.cpp)
target_link_libraries(vel_lang_syntax PUBLIC vel_base vel_lang_value)

vel_add_tests(lang_syntax_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/syntax_lexer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/syntax_parser_test.cpp
  LIBS vel_lang_syntax)
