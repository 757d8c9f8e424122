# The monitor's per-key command parsing and its file cache.
if(TARGET ulvex_monitor_core)
  ulvex_add_fuzzer(monitor_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_data_fuzz.cpp
    LIBS ulvex_monitor_core ulvex_base_globals)
endif()
