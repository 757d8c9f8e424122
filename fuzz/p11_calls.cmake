# Random sequences of PKCS#11 calls with random templates against the module's own state.
if(TARGET ulvex_p11_core)
  ulvex_add_fuzzer(p11_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/p11_calls_fuzz.cpp
    LIBS ulvex_p11_core ulvex_base_globals)
endif()
