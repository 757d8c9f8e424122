# The monitor's and the key's replies as the token command layer reads them.
ulvex_add_fuzzer(token_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_replies_fuzz.cpp
  LIBS ulvex_token_core ulvex_base_globals)
