# The glyph transfer (the key's glyph requests and answers) and the split of a text to be signed.
ulvex_add_fuzzer(banksign_glyph SOURCES ${CMAKE_CURRENT_LIST_DIR}/banksign_glyph_fuzz.cpp
  LIBS ulvex_token_core ulvex_base_globals)
