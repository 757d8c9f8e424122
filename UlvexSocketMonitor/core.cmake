# The monitor's core: device communication and the encrypted session, the per-key socket service,
# and the two stores that bind a key (the token storage and the slot table, whose files sit in
# UlvexDataManager/). Included from this folder's CMakeLists.txt next to UlvexDataManager/.
# The peer policy of both sockets, shared by the per-key service and the control server.
add_library(ulvex_monitor_policy STATIC ${CMAKE_CURRENT_LIST_DIR}/PeerPolicy.cpp)
target_include_directories(ulvex_monitor_policy PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ulvex_monitor_policy PUBLIC ulvex_monitor_client ulvex_monitor_usb ulvex_base ulvex_settings)

add_library(ulvex_monitor_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ApduTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DevName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UlvexDeviceComm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThreadDevSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UlvexDataManager/TokenStorage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UlvexDataManager/DevStorage.cpp)
target_include_directories(ulvex_monitor_core PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/UlvexDataManager)
target_link_libraries(ulvex_monitor_core PUBLIC ulvex_monitor_policy ulvex_monitor_usb ulvex_monitor_data ulvex_crypto ulvex_base ulvex_settings)

# Tests against simulated keys: linked against the real libusb, run on the stand-in.
ulvex_add_gtest(ulvex_monitor_core_tests LABELS threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimKey.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/comm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/socket_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/daemon_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UlvexSocketDev/tests/KeyBus.cpp
  LIBS ulvex_monitor_core ulvex_base_globals ulvex_teststack keysim_card)
ulvex_on_libusb_standin(ulvex_monitor_core_tests)
if(TARGET ulvex_monitor_core_tests)
  target_include_directories(ulvex_monitor_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UlvexSocketDev/tests)
endif()
