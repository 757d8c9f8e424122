# RSA-2048 C_Sign through the suite's PKCS#11 module on a simulated key, against OpenSSL and SoftHSM2.
if(TARGET keysim_libusb AND TARGET ulvex-keysim AND TARGET UlvexMonitor_VARNO AND TARGET J6P11_VARNO)
  # The suite under a private root for a client of the installed module (bus, monitor, module loaded).
  add_library(ulvex_p11_stack STATIC ${CMAKE_CURRENT_LIST_DIR}/p11_stack.cpp
    ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests/monitor_support.cpp)
  target_include_directories(ulvex_p11_stack PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/UlvexP11/include
    ${CMAKE_SOURCE_DIR}/UlvexToken/include
    PRIVATE ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor)
  # The module's layout setting, so that clients read its records as it writes them.
  target_compile_definitions(ulvex_p11_stack PUBLIC $<TARGET_PROPERTY:ulvex_p11_core,INTERFACE_COMPILE_DEFINITIONS>
    PRIVATE MONITOR_PROGRAM="$<TARGET_FILE:UlvexMonitor_VARNO>"
    KEYSIM_PROGRAM="$<TARGET_FILE:ulvex-keysim>")
  target_link_libraries(ulvex_p11_stack PUBLIC keysim_bus ulvex_monitor_program ulvex_settings ulvex_testsupport
    ${CMAKE_DL_LIBS})

  # SoftHSM2 reads the natural layout only, so its caller is built apart with that setting.
  add_library(p11_bench_softhsm STATIC ${CMAKE_CURRENT_LIST_DIR}/p11_softhsm.cpp)
  target_include_directories(p11_bench_softhsm PRIVATE ${CMAKE_SOURCE_DIR}/UlvexP11/include
    ${CMAKE_SOURCE_DIR}/UlvexToken/include)
  target_compile_definitions(p11_bench_softhsm PRIVATE ULVEX_P11_NATURAL_LAYOUT)
  target_link_libraries(p11_bench_softhsm PRIVATE ulvex_testsupport ${CMAKE_DL_LIBS})

  get_property(p11_bench_standin GLOBAL PROPERTY KEYSIM_LIBUSB_DIR)
  add_executable(p11_bench ${CMAKE_CURRENT_LIST_DIR}/p11_bench.cpp)
  target_link_libraries(p11_bench PRIVATE ulvex_p11_stack p11_bench_softhsm benchmark::benchmark OpenSSL::Crypto)
  target_compile_definitions(p11_bench PRIVATE P11BENCH_CMAKE_COMMAND="${CMAKE_COMMAND}"
    P11BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}" P11BENCH_STANDIN_DIR="${p11_bench_standin}")
  add_dependencies(p11_bench J6P11_VARNO J6Token_VARNO UlvexMonitor_VARNO keysim_libusb ulvex-keysim)
endif()
