if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_keyblob ${CMAKE_CURRENT_LIST_DIR}/fuzz/keyblob_fuzz.cpp)
  target_include_directories(fuzz_keyblob PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(fuzz_keyblob PRIVATE zav_cryptoapi)
  target_compile_options(fuzz_keyblob PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_keyblob PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# A stand-in PKCS#11 module for failure paths the real module never takes.
add_library(zav_fake_p11 MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/fakep11module.cpp)
target_link_libraries(zav_fake_p11 PRIVATE PkgConfig::P11KIT)
add_dependencies(${ZAV_LAST_TEST} zav_fake_p11)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_FAKE_P11_MODULE="$<TARGET_FILE:zav_fake_p11>")
