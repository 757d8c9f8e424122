# Fuzz targets of the localisation framework and the user-interface layer.
ulvex_add_fuzzer(fuzz_plist_text
  SOURCES ${CMAKE_SOURCE_DIR}/language/fuzz/plist_text_fuzz.cpp
  LIBS j6language_internal)
ulvex_add_fuzzer(fuzz_distributed_message
  SOURCES ${CMAKE_SOURCE_DIR}/platform/ui/fuzz/distributed_message_fuzz.cpp
  LIBS ulvex_ui)
