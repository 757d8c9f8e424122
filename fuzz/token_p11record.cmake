# The stored P11 object record and a load of stored entries, as read from a key.
ulvex_add_fuzzer(token_p11record SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_p11record_fuzz.cpp
  LIBS ulvex_token_core ulvex_base_globals)
