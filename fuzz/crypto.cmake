# Fuzz targets of the crypto layer's parsers of outside input.
foreach(name cert pkcs7 base64 bank der)
  ulvex_add_fuzzer(crypto_${name}_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/crypto_${name}_fuzz.cpp LIBS ulvex_crypto)
  if(TARGET crypto_${name}_fuzz)
    target_include_directories(crypto_${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/crypto/src)
  endif()
endforeach()
