# libJ6Token_VARNO: the key command layer and the object store (ulvex_token_core, whole) with the
# exported UlvexT_ interface. Its dynamic symbols are the base managers, the UlvexT_ functions and
# table, the crypto layer's exports and the type information of the exceptions it throws.
set(token_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB token_interface_sources CONFIGURE_DEPENDS ${token_dir}/interface/*.cpp)
add_library(J6Token_VARNO SHARED ${token_interface_sources})
set_target_properties(J6Token_VARNO PROPERTIES OUTPUT_NAME J6Token_VARNO)
target_include_directories(J6Token_VARNO PRIVATE ${token_dir} ${token_dir}/interface)
target_link_libraries(J6Token_VARNO PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ulvex_token_core>" ulvex_crypto
  OpenSSL::Crypto ${CMAKE_DL_LIBS})
# The crypto layer whole as well: its exports are there for callers that bind them by name.
target_link_options(J6Token_VARNO PRIVATE
  "LINKER:--whole-archive,$<TARGET_FILE:ulvex_crypto>,$<TARGET_FILE:ulvex_crypto_sm>,--no-whole-archive")
set_property(TARGET J6Token_VARNO APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:ulvex_crypto> $<TARGET_FILE:ulvex_crypto_sm>)

file(READ ${ULVEX_CRYPTO_EXPORTS} token_crypto_exports)
file(READ ${token_dir}/TokenExports.ver token_own_exports)
set(token_exports ${CMAKE_CURRENT_BINARY_DIR}/J6Token_VARNO.extra.ver)
file(WRITE ${token_exports}.in "${token_own_exports}${token_crypto_exports}")
configure_file(${token_exports}.in ${token_exports} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${token_dir}/TokenExports.ver ${ULVEX_CRYPTO_EXPORTS})
ulvex_export_base_managers(J6Token_VARNO THREADSAFE EXTRA_VERSION_SCRIPT ${token_exports})
install(TARGETS J6Token_VARNO LIBRARY DESTINATION "Library/Application Support/Halvinor/VARNO_DAvi_Halvinor")

# The store over files in memory, and the library against the simulated key through the monitor.
ulvex_add_gtest(token_store_tests
  SOURCES ${token_dir}/store_tests/store_layout_test.cpp ${token_dir}/store_tests/store_objects_test.cpp
  LIBS ulvex_token_core ulvex_base_globals)
if(TARGET token_store_tests)
  target_include_directories(token_store_tests PRIVATE ${token_dir}/store_tests)
endif()

if(TARGET keysim_libusb AND TARGET ulvex-keysim AND TARGET UlvexMonitor_VARNO)
  get_property(keysim_libusb_dir GLOBAL PROPERTY KEYSIM_LIBUSB_DIR)
  ulvex_add_gtest(token_library_tests
    SOURCES ${token_dir}/store_tests/library_test.cpp ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests/monitor_support.cpp
      ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/ControlProtocol.cpp
    LIBS ulvex_token_core ulvex_base_globals ulvex_testsupport keysim_bus ${CMAKE_DL_LIBS}
    ENV LD_LIBRARY_PATH=${keysim_libusb_dir} ULVEX_MONITOR_REPROBE_MS=0 "ULVEX_CMAKE_COMMAND=${CMAKE_COMMAND}")
  if(TARGET token_library_tests)
    add_dependencies(token_library_tests J6Token_VARNO UlvexMonitor_VARNO keysim_libusb ulvex-keysim)
    if(TARGET J6Pinpad_double)
      add_dependencies(token_library_tests J6Pinpad_double)
    endif()
    target_include_directories(token_library_tests PRIVATE ${token_dir}/store_tests
      ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor/tests ${CMAKE_SOURCE_DIR}/UlvexSocketMonitor)
    target_compile_definitions(token_library_tests PRIVATE
      MONITOR_PROGRAM="$<TARGET_FILE:UlvexMonitor_VARNO>" KEYSIM_PROGRAM="$<TARGET_FILE:ulvex-keysim>"
      TOKEN_LIBRARY="$<TARGET_FILE:J6Token_VARNO>")
  endif()
endif()
