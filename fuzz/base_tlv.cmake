# The TLV walker, which reads the stored form of objects kept on the key.
ulvex_add_fuzzer(base_tlv SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_tlv_fuzz.cpp LIBS ulvex_base ulvex_base_globals)
