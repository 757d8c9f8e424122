# sign-demo: the demo's bank signature on the test stack (a provisioned simulated key, the installed
# signing library). enrol-demo: the demo's bank page, one export call per run on the demo's own
# bus and monitor.
if(NOT ULVEX_FUZZ)
  add_executable(sign-demo ${CMAKE_CURRENT_LIST_DIR}/sign_demo.cpp)
  target_link_libraries(sign-demo PRIVATE ulvex_teststack ulvex_base_globals)
  add_dependencies(sign-demo UlvexVARNOHVR)
  add_executable(enrol-demo ${CMAKE_CURRENT_LIST_DIR}/enrol_demo.cpp)
  target_link_libraries(enrol-demo PRIVATE ulvex_settings ${CMAKE_DL_LIBS})
  add_dependencies(enrol-demo UlvexVARNOHVR)
endif()
