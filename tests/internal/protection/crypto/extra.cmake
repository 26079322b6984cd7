# A program of its own that counts OpenSSL's allocations from its first one.
add_executable(test_protection_crypto_alloc ${CMAKE_CURRENT_LIST_DIR}/alloc/allocmain.cpp)
target_link_libraries(test_protection_crypto_alloc PRIVATE zav_cryptoapi GTest::gtest)
gtest_discover_tests(test_protection_crypto_alloc DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_policyshm ${CMAKE_CURRENT_LIST_DIR}/fuzz/policyshm_fuzz.cpp)
  target_include_directories(fuzz_policyshm PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(fuzz_policyshm PRIVATE zav_cryptoapi)
  target_compile_options(fuzz_policyshm PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_policyshm PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
