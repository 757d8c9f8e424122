# sign-demo: the demo's bank signature on the test stack (a provisioned simulated key, the installed
# signing library).
if(NOT ULVEX_FUZZ)
  add_executable(sign-demo ${CMAKE_CURRENT_LIST_DIR}/sign_demo.cpp)
  target_link_libraries(sign-demo PRIVATE ulvex_teststack ulvex_base_globals)
  add_dependencies(sign-demo UlvexVARNOHVR)
endif()
