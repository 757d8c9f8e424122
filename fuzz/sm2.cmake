# Fuzz targets of the SM2 parsers of outside input: DER signatures and public points, DER ciphertexts.
ulvex_add_fuzzer(sm2_verify_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/sm2_verify_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/sm2_fuzz_key.h
  LIBS ulvex_crypto_sm)
ulvex_add_fuzzer(sm2_decrypt_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/sm2_decrypt_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/sm2_fuzz_key.h
  LIBS ulvex_crypto_sm)
