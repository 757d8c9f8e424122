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
ulvex_add_gtest(teststack_tests SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/provision_test.cpp
  LIBS ulvex_teststack
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")

# The monitor as a boundary, on the stack: a stalled client while a key comes and goes, the shared
# trace log after a private object's round trip, and another account's raw signature.
ulvex_add_gtest(stack_boundary_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/monitor_stall_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/stack_tests/trace_redaction_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/stack_tests/other_user_sign_test.cpp
  LIBS ulvex_teststack
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")

# The token library's kept configuration on the stack: what a signature sends, a change from another
# connection, another key in the same slot id.
ulvex_add_gtest(stack_config_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/stack_tests/config_cache_test.cpp
  LIBS ulvex_teststack
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")
