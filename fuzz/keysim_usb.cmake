# The simulated key's device-side framing (what a host writes to its out endpoint), and the libusb
# stand-in's parser of configuration descriptors.
ulvex_add_fuzzer(keysim_usb_framing_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keysim_usb_framing_fuzz.cpp
  LIBS keysim_usb)

pkg_check_modules(KEYSIM_FUZZ_LIBUSB REQUIRED libusb-1.0)
ulvex_add_fuzzer(keysim_libusb_config_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keysim_libusb_config_fuzz.cpp ${CMAKE_SOURCE_DIR}/keysim/libusb/ConfigParser.cpp
  LIBS)
if(TARGET keysim_libusb_config_fuzz)
  target_include_directories(keysim_libusb_config_fuzz PRIVATE ${KEYSIM_FUZZ_LIBUSB_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/keysim/libusb)
endif()
