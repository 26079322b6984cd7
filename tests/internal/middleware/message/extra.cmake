# Seed inputs of the integration body and text/xml fuzz targets replay in the ordinary test binary.
target_compile_definitions(${ZAV_LAST_TEST}
  PRIVATE ZAV_INTEGRATION_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus"
          ZAV_XML_CORPUS="${CMAKE_CURRENT_LIST_DIR}/xmlcorpus")

if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The message sources are compiled in directly so that libFuzzer's
  # coverage instrumentation reaches them.
  set(_msg ${CMAKE_SOURCE_DIR}/code/internal/middleware/message)
  file(GLOB _msg_sources ${_msg}/*.cpp ${_msg}/wq/*.cpp)
  add_executable(fuzz_integration_body ${CMAKE_CURRENT_LIST_DIR}/fuzz/integrationbody_fuzz.cpp ${_msg_sources})
  target_include_directories(fuzz_integration_body PRIVATE
    ${_msg} ${_msg}/wq ${CMAKE_CURRENT_LIST_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(fuzz_integration_body PRIVATE zav_cryptoapi)
  target_compile_options(fuzz_integration_body PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_integration_body PRIVATE -fsanitize=fuzzer,address,undefined)

  add_executable(fuzz_xml_body ${CMAKE_CURRENT_LIST_DIR}/fuzz/xmlbody_fuzz.cpp ${_msg_sources})
  target_include_directories(fuzz_xml_body PRIVATE
    ${_msg} ${_msg}/wq ${CMAKE_CURRENT_LIST_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(fuzz_xml_body PRIVATE zav_cryptoapi)
  target_compile_options(fuzz_xml_body PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_xml_body PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
