# The simulated card's command parser and dispatch, fed APDU sequences a host could send.
ulvex_add_fuzzer(keysim_card_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keysim_card_fuzz.cpp
  LIBS keysim_card)
