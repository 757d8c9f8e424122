# SM3, SM4 and SM2 of crypto/sm against OpenSSL 3's own implementations, side by side in one run.
add_executable(sm_bench ${CMAKE_CURRENT_LIST_DIR}/sm_bench.cpp)
target_link_libraries(sm_bench PRIVATE ulvex_crypto_sm benchmark::benchmark OpenSSL::Crypto)
