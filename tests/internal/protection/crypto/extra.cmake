# A program of its own that counts OpenSSL's allocations from its first one.
add_executable(test_protection_crypto_alloc ${CMAKE_CURRENT_LIST_DIR}/alloc/allocmain.cpp)
target_link_libraries(test_protection_crypto_alloc PRIVATE zav_crypto GTest::gtest)
gtest_discover_tests(test_protection_crypto_alloc DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
