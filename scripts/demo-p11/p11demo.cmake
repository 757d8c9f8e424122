# p11-demo: the demo's signing client, a plain PKCS#11 client of the installed module.
add_executable(p11-demo ${CMAKE_CURRENT_LIST_DIR}/p11_demo.cpp)
target_include_directories(p11-demo PRIVATE ${CMAKE_SOURCE_DIR}/UlvexP11/include)
target_compile_definitions(p11-demo PRIVATE $<TARGET_PROPERTY:ulvex_p11_core,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(p11-demo PRIVATE ulvex_token_headers OpenSSL::Crypto ${CMAKE_DL_LIBS})
