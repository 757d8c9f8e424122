# The PIN pad's XML reader, fed documents from outside (the signature-information document).
ulvex_add_fuzzer(pinpad_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/pinpad_xml_fuzz.cpp LIBS ulvex_pinpad_logic ulvex_base_globals)
