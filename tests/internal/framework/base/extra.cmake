# Seed inputs of the XML fuzz target replay in the ordinary test binary.
target_compile_definitions(${ZAV_LAST_TEST}
  PRIVATE ZAV_XML_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus/xml")

if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The wrappers are compiled in directly so that libFuzzer's coverage
  # instrumentation reaches them; the rest comes from the library.
  set(_base ${CMAKE_SOURCE_DIR}/code/internal/framework/base)
  add_executable(fuzz_xml
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/xml_fuzz.cpp
    ${_base}/cxmldocument.cpp
    ${_base}/cxmlelement.cpp)
  target_link_libraries(fuzz_xml PRIVATE zav_base)
  target_compile_options(fuzz_xml PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_xml PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
