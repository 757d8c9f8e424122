# The simulated card's bank signature: the sign command's state and text, glyph requests and transfers.
ulvex_add_fuzzer(keysim_banksign_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keysim_banksign_fuzz.cpp
  LIBS keysim_card)
