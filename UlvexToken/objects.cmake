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
