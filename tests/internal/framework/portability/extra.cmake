# Seed inputs of the MSGPROC fuzz target replay in the ordinary test binary.
target_compile_definitions(${ZAV_LAST_TEST}
  PRIVATE ZAV_MSGPROC_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus/msgproc")

if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The parser's sources are compiled in directly so that libFuzzer's
  # coverage instrumentation reaches them.
  set(_fw ${CMAKE_SOURCE_DIR}/code/internal/framework)
  add_executable(fuzz_msgproc
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/msgproc_fuzz.cpp
    ${_fw}/portability/pmsgproc.cpp
    ${_fw}/portability/preturninfo.cpp)
  target_include_directories(fuzz_msgproc PRIVATE ${_fw}/base ${_fw}/portability)
  target_compile_options(fuzz_msgproc PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_msgproc PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# The loadable module of the module-loading tests.
add_library(zav_test_module MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/testmodule.cpp)
set_target_properties(zav_test_module PROPERTIES PREFIX "" OUTPUT_NAME "zavtestmodule" SUFFIX ".plm")
add_dependencies(${ZAV_LAST_TEST} zav_test_module)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_TEST_MODULE="$<TARGET_FILE:zav_test_module>")
