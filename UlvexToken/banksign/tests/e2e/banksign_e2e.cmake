# The bank signature end to end: the installed token library and PIN pad library against the
# simulated key through the bus daemon and the real monitor.
set(banksign_e2e_dir ${CMAKE_CURRENT_LIST_DIR}/banksign_e2e)
if(NOT ULVEX_FUZZ AND TARGET keysim_libusb AND TARGET ulvex-keysim AND TARGET UlvexMonitor_VARNO
   AND EXISTS ${CMAKE_SOURCE_DIR}/pinpad/library/CMakeLists.txt)
  get_property(keysim_libusb_dir GLOBAL PROPERTY KEYSIM_LIBUSB_DIR)
  ulvex_add_gtest(banksign_e2e_tests
    SOURCES ${banksign_e2e_dir}/banksign_e2e_test.cpp ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests/monitor_support.cpp
      ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/ControlProtocol.cpp
    LIBS ulvex_token_core ulvex_base_globals j6language_testsupport ulvex_testsupport keysim_bus ${CMAKE_DL_LIBS}
    ENV LD_LIBRARY_PATH=${keysim_libusb_dir} ULVEX_MONITOR_REPROBE_MS=0 QT_QPA_PLATFORM=offscreen
      "ULVEX_PINPAD_SIGN_POLL_MS=50" "ASAN_OPTIONS=detect_leaks=0")
  if(TARGET banksign_e2e_tests)
    add_dependencies(banksign_e2e_tests J6Token_VARNO UlvexMonitor_VARNO keysim_libusb ulvex-keysim ulvex_fontfile
      J6PinPadLib_VARNO J6PinPad_VARNO ulvex_ui)
    target_include_directories(banksign_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests
      ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor)
    target_compile_definitions(banksign_e2e_tests PRIVATE
      MONITOR_PROGRAM="$<TARGET_FILE:UlvexMonitor_VARNO>" KEYSIM_PROGRAM="$<TARGET_FILE:ulvex-keysim>")
  endif()
endif()
