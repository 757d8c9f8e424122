# The test stack (tests/support/Stack.h): the bus daemon, the monitor on the libusb stand-in, keys,
# the installed libraries, a key provisioned as an enrolment leaves it. Its users link
# ulvex_teststack and get its include folders and definitions with it; the program paths are
# compiled in, so its programs also run when started by hand.
if(ULVEX_FUZZ)
  return()
endif()
set(stack_dir ${CMAKE_SOURCE_DIR}/tests/support)

# The monitor as a child process and a client of its control socket (montest::MonitorProcess,
# montest::Control), for tests that run the monitor without the rest of the stack.
add_library(ulvex_monitor_testsupport STATIC ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests/monitor_support.cpp)
target_include_directories(ulvex_monitor_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests)
target_compile_definitions(ulvex_monitor_testsupport PRIVATE MONITOR_PROGRAM="$<TARGET_FILE:UlvexMonitor_VARNO>")
target_link_libraries(ulvex_monitor_testsupport PUBLIC ulvex_monitor_program ulvex_testsupport)
add_dependencies(ulvex_monitor_testsupport UlvexMonitor_VARNO)

add_library(ulvex_teststack STATIC ${stack_dir}/Stack.cpp ${stack_dir}/Provision.cpp ${stack_dir}/TestCa.cpp)
target_include_directories(ulvex_teststack PUBLIC ${stack_dir} ${CMAKE_SOURCE_DIR}/UlvexP11/include)
# The module's record layout, so that callers read its records as it writes them.
target_compile_definitions(ulvex_teststack
  PUBLIC $<TARGET_PROPERTY:ulvex_p11_core,INTERFACE_COMPILE_DEFINITIONS>
  PRIVATE ULVEX_STACK_KEYSIM="$<TARGET_FILE:ulvex-keysim>" ULVEX_STACK_LIBUSB_DIR="$<TARGET_FILE_DIR:keysim_libusb>")
target_link_libraries(ulvex_teststack PUBLIC ulvex_token_headers ulvex_monitor_testsupport ulvex_testsupport keysim_bus ulvex_settings
  ulvex_base OpenSSL::Crypto GTest::gtest ${CMAKE_DL_LIBS})
# Everything that cmake --install lays out into the root, and the programs the stack starts.
add_dependencies(ulvex_teststack UlvexMonitor_VARNO ulvex-keysim keysim_libusb J6P11_VARNO J6Token_VARNO)

# The key's button dialogs load fontconfig, which keeps an allocation to the end.
ulvex_add_gtest(teststack_tests LABELS threads SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/provision_test.cpp
  LIBS ulvex_teststack
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")

# The monitor as a boundary, on the stack: a stalled client while a key comes and goes, the shared
# trace log after a private object's round trip, and another account's raw signature.
ulvex_add_gtest(stack_boundary_tests LABELS threads
  SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/monitor_stall_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/stack_tests/trace_redaction_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/stack_tests/other_user_sign_test.cpp
  LIBS ulvex_teststack
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")

# The token library's kept configuration on the stack: what a signature sends, a change from another
# connection, another key in the same slot id.
ulvex_add_gtest(stack_config_tests LABELS threads
  SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/config_cache_test.cpp
  LIBS ulvex_teststack
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")

# Every main operation cut by the key's removal after each of its commands (fault-client runs the
# token library's and the module's operations in a process of their own; the signing library's run
# in its own clients). One CTest per operation, so that they run side by side.
if(TARGET sign-client)
  add_executable(fault-client ${CMAKE_SOURCE_DIR}/tests/stack_tests/fault_client.cpp)
  target_include_directories(fault-client PRIVATE $<TARGET_PROPERTY:ulvex_p11_core,INTERFACE_INCLUDE_DIRECTORIES>
    ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(fault-client PRIVATE $<TARGET_PROPERTY:ulvex_p11_core,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(fault-client PRIVATE ulvex_token_headers ulvex_base ulvex_settings ${CMAKE_DL_LIBS})
  ulvex_add_gtest(fault_sweep_tests LABELS threads
    SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/fault_sweep_test.cpp ${CMAKE_SOURCE_DIR}/tests/stack_tests/FaultSweep.cpp
      ${CMAKE_SOURCE_DIR}/tests/stack_tests/monitor_kill_test.cpp ${CMAKE_SOURCE_DIR}/tests/stack_tests/secrets_test.cpp
    LIBS ulvex_teststack OpenSSL::Crypto
    TIMEOUT 900
    ENV QT_QPA_PLATFORM=offscreen ULVEX_PINPAD_SIGN_POLL_MS=50 ULVEX_KEYSIM_USER_PIN=60417392
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")
  target_compile_definitions(fault_sweep_tests PRIVATE FAULT_CLIENT="$<TARGET_FILE:fault-client>"
    SIGN_CLIENT="$<TARGET_FILE:sign-client>" ENROL_CLIENT="$<TARGET_FILE:enrol-client>"
    CERT_CLIENT="$<TARGET_FILE:cert-client>")
  add_dependencies(fault_sweep_tests fault-client sign-client enrol-client cert-client UlvexVARNOHVR)
  # Each operation's sweep is a CTest of its own, so that they run side by side; the program's own
  # entry runs the rest (the monitor killed, the secrets check).
  if(TARGET fault_sweep_tests)
    get_test_property(fault_sweep_tests ENVIRONMENT sweep_env)
    # The secrets check is a single-threaded search through every file and output, which
    # ThreadSanitizer's checked memcmp slows from seconds to many minutes; the other builds run it.
    if(ULVEX_TSAN)
      set_property(TEST fault_sweep_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-FaultSweep.*:Secrets.*")
    else()
      set_property(TEST fault_sweep_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-FaultSweep.*")
    endif()
    foreach(op Login PinChange KeyPairGeneration ObjectWrite ObjectDelete BankSignature CertificateRequest
        CertificateWriteWithOlderRemoval P11Sign)
      ulvex_add_test(fault_sweep_${op} $<TARGET_FILE:fault_sweep_tests> --gtest_color=no --gtest_filter=FaultSweep.${op})
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testroots/fault_sweep_${op}/tmp)
      string(REPLACE "testroots/fault_sweep_tests" "testroots/fault_sweep_${op}" op_env "${sweep_env}")
      # A sweep keeps a client, the monitor and the bus busy at once: ctest counts it as three jobs,
      # so that the sweeps and the other stack tests do not starve each other's time-outs.
      set_tests_properties(fault_sweep_${op} PROPERTIES TIMEOUT 900 ENVIRONMENT "${op_env}" PROCESSORS 3 LABELS threads)
    endforeach()
  endif()
endif()
