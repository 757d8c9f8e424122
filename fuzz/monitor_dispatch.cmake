# The monitor's control dispatch, which reads requests from any local program.
if(TARGET ulvex_monitor_program)
  ulvex_add_fuzzer(monitor_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_dispatch_fuzz.cpp
    LIBS ulvex_monitor_program ulvex_base_globals)
  if(TARGET monitor_dispatch)
    target_include_directories(monitor_dispatch PRIVATE ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests)
  endif()
endif()
