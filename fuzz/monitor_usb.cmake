# The monitor's readers of what a key sends back: HID response packets and CCID messages.
ulvex_add_fuzzer(monitor_usb_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_usb_frames_fuzz.cpp
  LIBS ulvex_monitor_usb ulvex_base_globals)
