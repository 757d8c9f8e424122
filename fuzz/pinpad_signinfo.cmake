# The PIN pad library's reading of the signature-information document into the dialog's rows, in
# both encodings, with a highlight text.
if(TARGET ulvex_pinpad_library)
  ulvex_add_fuzzer(pinpad_signinfo_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/pinpad_signinfo_fuzz.cpp LIBS ulvex_pinpad_library)
endif()
