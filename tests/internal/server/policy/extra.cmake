# The recording logger of the base tests checks the lines deployments log.
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tests/internal/framework/base)

# Seed inputs of the policy-store fuzz target replay in the ordinary test binary.
target_compile_definitions(${ZAV_LAST_TEST}
  PRIVATE ZAV_POLICY_STORE_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus/store")

if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_policystore ${CMAKE_CURRENT_LIST_DIR}/fuzz/policystore_fuzz.cpp)
  target_include_directories(fuzz_policystore PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(fuzz_policystore PRIVATE zav_policy)
  target_compile_options(fuzz_policystore PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_policystore PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
