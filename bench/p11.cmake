# RSA-2048 C_Sign through the suite's PKCS#11 module on a simulated key, against OpenSSL and SoftHSM2,
# and the throughput of several signing processes.
if(TARGET keysim_libusb AND TARGET ulvex-keysim AND TARGET UlvexMonitor_VARNO AND TARGET J6P11_VARNO)
  # SoftHSM2 reads the natural layout only, so its caller is built apart with that setting.
  add_library(p11_bench_softhsm STATIC ${CMAKE_CURRENT_LIST_DIR}/p11_softhsm.cpp)
  target_include_directories(p11_bench_softhsm PRIVATE ${CMAKE_SOURCE_DIR}/UlvexP11/include)
  target_compile_definitions(p11_bench_softhsm PRIVATE ULVEX_P11_NATURAL_LAYOUT)
  target_link_libraries(p11_bench_softhsm PRIVATE ulvex_token_headers ulvex_testsupport ${CMAKE_DL_LIBS})

  # The suite's module runs on the test stack (tests/support).
  add_executable(p11_bench ${CMAKE_CURRENT_LIST_DIR}/p11_bench.cpp)
  target_link_libraries(p11_bench PRIVATE ulvex_teststack p11_bench_softhsm benchmark::benchmark OpenSSL::Crypto)

  # C_Sign throughput of several processes on one key and on four keys.
  add_executable(p11_throughput ${CMAKE_CURRENT_LIST_DIR}/p11_throughput.cpp)
  target_link_libraries(p11_throughput PRIVATE ulvex_teststack benchmark::benchmark)
endif()
