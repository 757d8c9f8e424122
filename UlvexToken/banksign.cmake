# Key-display font and bank signature pieces of the token library. Their sources are part of
# ulvex_token_core; this file adds the build-time font tool, the font file with its digest header,
# its installation and the tests.
set(BANKSIGN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ULVEX_UNIFONT_HEX "/usr/share/unifont/unifont.hex" CACHE FILEPATH
    "16 x 16 hex font the key-display font file is rendered from (generated patterns when missing)")
set(ULVEX_FONT_INSTALL_DIR "Library/Application Support/Halvinor/VARNO_DAvi_Halvinor")

add_executable(ulvex_fontgen ${BANKSIGN_DIR}/fontgen/FontGen.cpp ${BANKSIGN_DIR}/GBKTable.cpp)
target_include_directories(ulvex_fontgen PRIVATE ${BANKSIGN_DIR})
target_link_libraries(ulvex_fontgen PRIVATE ulvex_crypto ulvex_settings)

# The tool runs under an empty root, so only the built-in font key (or ULVEX_TOKEN_FONT_KEY) applies.
set(font_out ${CMAKE_BINARY_DIR}/font)
set(font_hex_dep)
if(EXISTS ${ULVEX_UNIFONT_HEX})
  set(font_hex_dep ${ULVEX_UNIFONT_HEX})
endif()
add_custom_command(
  OUTPUT ${font_out}/libJ6Dev_VARNO.dylib ${font_out}/include/FontDigest.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${font_out}/include ${font_out}/root
  COMMAND ${CMAKE_COMMAND} -E env ULVEX_ROOT=${font_out}/root ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:ulvex_fontgen> ${ULVEX_UNIFONT_HEX} ${font_out}/libJ6Dev_VARNO.dylib
          ${font_out}/include/FontDigest.h
  DEPENDS ulvex_fontgen ${font_hex_dep}
  COMMENT "Rendering the key-display font file"
  VERBATIM)
add_custom_target(ulvex_fontfile DEPENDS ${font_out}/libJ6Dev_VARNO.dylib ${font_out}/include/FontDigest.h)
install(FILES ${font_out}/libJ6Dev_VARNO.dylib DESTINATION ${ULVEX_FONT_INSTALL_DIR} COMPONENT UlvexToken)
set(ULVEX_FONT_FILE ${font_out}/libJ6Dev_VARNO.dylib CACHE INTERNAL "the built key-display font file")

add_dependencies(ulvex_token_core ulvex_fontfile)
target_include_directories(ulvex_token_core PRIVATE ${font_out}/include)

ulvex_add_gtest(banksign_tests
  SOURCES ${BANKSIGN_DIR}/tests/font_gbk_test.cpp
          ${BANKSIGN_DIR}/tests/font_load_test.cpp
          ${BANKSIGN_DIR}/tests/font_send_test.cpp
          ${BANKSIGN_DIR}/tests/banksign_hash_test.cpp
  LIBS ulvex_token_core ulvex_base_globals ulvex_testsupport
  ENV ULVEX_FONT_FILE=${font_out}/libJ6Dev_VARNO.dylib)
if(TARGET banksign_tests)
  add_dependencies(banksign_tests ulvex_fontfile)
  target_include_directories(banksign_tests PRIVATE ${font_out}/include ${BANKSIGN_DIR}/tests)
endif()

# A stand-in PIN pad library that the sequence tests install where the token library loads it.
if(NOT ULVEX_FUZZ)
  add_library(banksign_fakepinpad MODULE ${BANKSIGN_DIR}/tests/banksign_fakepinpad.cpp)
  target_include_directories(banksign_fakepinpad PRIVATE ${BANKSIGN_DIR})
  ulvex_add_gtest(banksign_sequence_tests
    SOURCES ${BANKSIGN_DIR}/tests/banksign_sequence_test.cpp
    LIBS ulvex_token_core ulvex_base_globals ulvex_testsupport
    ENV ULVEX_FONT_FILE=${font_out}/libJ6Dev_VARNO.dylib)
  add_dependencies(banksign_sequence_tests ulvex_fontfile banksign_fakepinpad)
  target_include_directories(banksign_sequence_tests PRIVATE ${BANKSIGN_DIR}/tests)
  target_compile_definitions(banksign_sequence_tests PRIVATE
    BANKSIGN_FAKE_PINPAD="$<TARGET_FILE:banksign_fakepinpad>")
endif()

# The same sequence through the installed PIN pad library and its signature dialog. The leak check
# at exit is off for this program only: LeakSanitizer's exit scan crashes now and then on a thread
# that the dialog's platform leaves running (the sequence tests check the same code for leaks).
if(NOT ULVEX_FUZZ AND EXISTS ${CMAKE_SOURCE_DIR}/pinpad/library/CMakeLists.txt)
  ulvex_add_gtest(banksign_dialog_tests
    SOURCES ${BANKSIGN_DIR}/tests/banksign_dialog_test.cpp
    LIBS ulvex_token_core ulvex_base_globals j6language_testsupport ulvex_testsupport
    ENV QT_QPA_PLATFORM=offscreen "ULVEX_PINPAD_SIGN_POLL_MS=50" "ASAN_OPTIONS=detect_leaks=0")
  add_dependencies(banksign_dialog_tests ulvex_fontfile J6PinPadLib_VARNO J6PinPad_VARNO ulvex_ui)
  target_include_directories(banksign_dialog_tests PRIVATE ${BANKSIGN_DIR}/tests)
endif()
