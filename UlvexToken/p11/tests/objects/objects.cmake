# The token library's algorithm classes (Alg/) in ulvex_token_core, and the tests of the object
# model, the object list and the cipher engine.
file(GLOB token_alg_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Alg/*.cpp)
target_sources(ulvex_token_core PRIVATE ${token_alg_sources})
target_include_directories(ulvex_token_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)

file(GLOB token_objects_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/objects_tests/*.cpp)
if(token_objects_tests)
  ulvex_add_gtest(token_objects_tests SOURCES ${token_objects_tests}
    LIBS ulvex_token_core ulvex_base_globals OpenSSL::Crypto)
endif()

# The key block ciphers against the simulated card, with the command layer's test support.
set(token_test_support ${CMAKE_CURRENT_LIST_DIR}/tests/support)
if(EXISTS ${token_test_support}/TokenFixture.cpp AND TARGET keysim_card AND TARGET J6Pinpad_double)
  ulvex_add_gtest(token_objects_card_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/objects_tests/card/KeyCipherCardTest.cpp
      ${token_test_support}/KeyPeer.cpp ${token_test_support}/TokenFixture.cpp
    LIBS ulvex_token_core ulvex_base_globals keysim_card ulvex_testsupport OpenSSL::Crypto
    ENV "ULVEX_CMAKE_COMMAND=${CMAKE_COMMAND}")
  if(TARGET token_objects_card_tests)
    target_include_directories(token_objects_card_tests PRIVATE ${token_test_support})
    add_dependencies(token_objects_card_tests J6Pinpad_double)
  endif()
endif()
