# The signing library's parsers of a bank page's text: the certificate item GMWritePKCS7 takes (its
# Base64 unarmoured, decoded and searched for a certificate) and the subject selector with the
# match against a certificate's subject.
if(TARGET ulvex_signing_core)
  foreach(name certitem dn)
    ulvex_add_fuzzer(signing_${name}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/signing_${name}_fuzz.cpp
      LIBS ulvex_signing_core ulvex_base_globals)
  endforeach()
endif()
