# The monitor program UlvexMonitor_VARNO: start-up, the control socket and its dispatch, hotplug and
# bank-edition routing, and the apps started after an arrival.
pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)

set(monitor_dir ${CMAKE_CURRENT_LIST_DIR})

# Everything but main, shared by the program, its tests and the fuzz target.
add_library(ulvex_monitor_program STATIC
  ${monitor_dir}/MonitorPaths.cpp
  ${monitor_dir}/ControlDispatch.cpp
  ${monitor_dir}/ControlServer.cpp
  ${monitor_dir}/ServerStartup.cpp
  ${monitor_dir}/DevSemaphore.cpp
  ${monitor_dir}/BankRouting.cpp
  ${monitor_dir}/AppLaunch.cpp)
target_include_directories(ulvex_monitor_program PUBLIC ${monitor_dir})
target_link_libraries(ulvex_monitor_program PUBLIC
  ulvex_monitor_policy ulvex_monitor_client ulvex_monitor_data ulvex_monitor_usb ulvex_launch ulvex_settings ulvex_base
  PkgConfig::LIBEVENT PkgConfig::LIBUSB)

# The key layer: hotplug and the slot table over the monitor's core.
add_library(ulvex_monitor_keys STATIC
  ${monitor_dir}/HotplugThread.cpp
  ${monitor_dir}/ProgramKeys.cpp)
target_link_libraries(ulvex_monitor_keys PUBLIC ulvex_monitor_program ulvex_monitor_core)

add_executable(UlvexMonitor_VARNO ${monitor_dir}/MonitorMain.cpp)
target_link_libraries(UlvexMonitor_VARNO PRIVATE ulvex_monitor_keys ulvex_base_globals OpenSSL::Crypto)
install(TARGETS UlvexMonitor_VARNO RUNTIME DESTINATION "${ULVEX_INSTALL_DIR}")

# The custom-identifier table: the default simulated key's identifier belongs to this edition.
install(FILES ${monitor_dir}/HVR_Bank_CustomIDs.plist DESTINATION "Library/Application Support/Halvinor")

set(monitor_test_dir ${monitor_dir}/tests)
ulvex_add_gtest(monitor_unit_tests LABELS threads
  SOURCES ${monitor_test_dir}/monitor_dispatch_test.cpp ${monitor_test_dir}/monitor_launch_test.cpp
    ${monitor_test_dir}/monitor_semaphore_test.cpp
  LIBS ulvex_monitor_program ulvex_base_globals ulvex_testsupport)

ulvex_add_gtest(monitor_process_tests LABELS threads
  SOURCES ${monitor_test_dir}/monitor_process_test.cpp ${monitor_test_dir}/monitor_boundary_test.cpp
  LIBS ulvex_monitor_program ulvex_base_globals ulvex_testsupport ulvex_monitor_testsupport)

# A small client of the control and per-key sockets for the demo and for people.
add_executable(ulvex-monitorctl ${monitor_dir}/MonitorCtl.cpp)
target_link_libraries(ulvex-monitorctl PRIVATE ulvex_monitor_core ulvex_monitor_program ulvex_base_globals)

# End to end: the bus daemon, the unchanged program on the libusb stand-in, and socket clients (the
# test stack of tests/support).
if(TARGET keysim_libusb AND TARGET ulvex-keysim)
  ulvex_add_gtest(monitor_keys_tests LABELS threads
    SOURCES ${monitor_test_dir}/monitor_keys_test.cpp
    LIBS ulvex_monitor_program ulvex_base_globals ulvex_teststack)
endif()
