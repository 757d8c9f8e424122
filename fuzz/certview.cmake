# The tools app's certificate utilities over a certificate from the key: names, validity, the
# subject's distinguished-name text, and the validity times on their own.
if(TARGET ulvex_tools_certview)
  ulvex_add_fuzzer(certview_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/certview_fuzz.cpp LIBS ulvex_tools_certview)
endif()
