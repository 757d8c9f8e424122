# The P11_TOKEN_ interface's tests: the exported functions of libJ6Token_VARNO, called against the
# simulated key through the real monitor, and its software entries checked against OpenSSL.
set(p11token_dir ${CMAKE_CURRENT_LIST_DIR})
# The catching frame on its own, with the command layer linked statically.
ulvex_add_gtest(p11token_frame_tests SOURCES ${p11token_dir}/p11token_tests/p11token_frame_test.cpp
  LIBS ulvex_token_core ulvex_base_globals)
if(TARGET J6Token_VARNO AND TARGET keysim_libusb AND TARGET ulvex-keysim AND TARGET UlvexMonitor_VARNO)
  get_property(keysim_libusb_dir GLOBAL PROPERTY KEYSIM_LIBUSB_DIR)
  ulvex_add_gtest(p11token_tests
    SOURCES ${p11token_dir}/p11token_tests/p11token_software_test.cpp
      ${p11token_dir}/p11token_tests/p11token_e2e_test.cpp ${p11token_dir}/p11token_tests/p11token_objects_test.cpp
      ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests/monitor_support.cpp
    LIBS J6Token_VARNO keysim_bus ulvex_monitor_program ulvex_settings ulvex_testsupport OpenSSL::Crypto
    ENV "ULVEX_CMAKE_COMMAND=${CMAKE_COMMAND}" LD_LIBRARY_PATH=${keysim_libusb_dir} ULVEX_MONITOR_REPROBE_MS=0
      QT_QPA_PLATFORM=offscreen "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")
  if(TARGET p11token_tests)
    add_dependencies(p11token_tests UlvexMonitor_VARNO keysim_libusb ulvex-keysim)
    target_include_directories(p11token_tests PRIVATE ${p11token_dir} ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests
      ${p11token_dir}/include ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/UlvexDataManager ${CMAKE_SOURCE_DIR}/crypto ${CMAKE_SOURCE_DIR}/base)
    target_compile_definitions(p11token_tests PRIVATE
      MONITOR_PROGRAM="$<TARGET_FILE:UlvexMonitor_VARNO>" KEYSIM_PROGRAM="$<TARGET_FILE:ulvex-keysim>")
  endif()

  # The installed PIN pad library's flows with the token library's callbacks.
  if(TARGET ulvex_uidriver AND EXISTS ${CMAKE_SOURCE_DIR}/pinpad/library/CMakeLists.txt)
    ulvex_add_gtest(p11token_pinpad_tests
      SOURCES ${p11token_dir}/p11token_tests/p11token_pinpad_test.cpp
        ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests/monitor_support.cpp
      LIBS J6Token_VARNO keysim_bus ulvex_monitor_program ulvex_settings ulvex_testsupport ulvex_uidriver ulvex_ui
        ${CMAKE_DL_LIBS}
      ENV "ULVEX_CMAKE_COMMAND=${CMAKE_COMMAND}" LD_LIBRARY_PATH=${keysim_libusb_dir} ULVEX_MONITOR_REPROBE_MS=0
        QT_QPA_PLATFORM=offscreen "ULVEX_PINPAD_CONFIRM_POLL_MS=100" "ULVEX_SYSTEM_VERSION=14.5"
        "LSAN_OPTIONS=suppressions=${p11token_dir}/p11token_tests/lsan.supp")
    if(TARGET p11token_pinpad_tests)
      add_dependencies(p11token_pinpad_tests UlvexMonitor_VARNO keysim_libusb ulvex-keysim J6PinPadLib_VARNO
        J6PinPad_VARNO)
      target_include_directories(p11token_pinpad_tests PRIVATE ${p11token_dir} ${p11token_dir}/include
        ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests
        ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/UlvexDataManager ${CMAKE_SOURCE_DIR}/crypto ${CMAKE_SOURCE_DIR}/base
        ${CMAKE_SOURCE_DIR}/pinpad/include)
      target_compile_definitions(p11token_pinpad_tests PRIVATE
        MONITOR_PROGRAM="$<TARGET_FILE:UlvexMonitor_VARNO>" KEYSIM_PROGRAM="$<TARGET_FILE:ulvex-keysim>")
    endif()
  endif()
endif()
