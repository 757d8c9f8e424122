# The real PIN pad library, which TokenFixture installs with its framework, the UI layer and the
# language library into a test program's root; its dialogs show on the offscreen platform.
set(token_pinpad_env QT_QPA_PLATFORM=offscreen ULVEX_PINPAD_CONFIRM_POLL_MS=100
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/platform/ui/tests/lsan.supp")
set(token_pinpad_deps J6PinPadLib_VARNO J6PinPad_VARNO ulvex_ui J6Language_VARNO)

# token_card_test(NAME SOURCES a.cpp ... [LIBS lib ...] [ENV VAR=value ...] [LABELS label ...])
# A test program of the command layer against the simulated card (TokenFixture), with the real
# PIN pad library installed into its root.
function(token_card_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  ulvex_add_gtest(${name} SOURCES ${T_SOURCES} LABELS ${T_LABELS}
    LIBS ulvex_token_testsupport ulvex_token_core ulvex_base_globals OpenSSL::Crypto ${T_LIBS}
    ENV ${token_pinpad_env} ${T_ENV})
  add_dependencies(${name} ${token_pinpad_deps})
endfunction()
