# The token library's object store over arbitrary header and block bytes.
ulvex_add_fuzzer(token_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_store_fuzz.cpp
  LIBS ulvex_token_core ulvex_base_globals)
if(TARGET token_store)
  target_include_directories(token_store PRIVATE ${CMAKE_SOURCE_DIR}/UlvexToken/store/tests)
endif()
