# Seed inputs of the framing fuzz target replay in the ordinary test binary.
target_compile_definitions(${ZAV_LAST_TEST}
  PRIVATE ZAV_FRAMING_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus/framing")

if(ZAV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The framings are compiled in directly so that libFuzzer's coverage
  # instrumentation reaches them; the rest comes from the framework library.
  set(_comm ${CMAKE_SOURCE_DIR}/code/internal/middleware/communication)
  add_executable(fuzz_framing
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/framing_fuzz.cpp
    ${_comm}/ccommunicationinterface.cpp
    ${_comm}/cbaseprotocol.cpp
    ${_comm}/cframebudget.cpp
    ${_comm}/cintegrationprotocol.cpp
    ${_comm}/ctlvprotocol.cpp)
  target_include_directories(fuzz_framing PRIVATE ${_comm})
  target_link_libraries(fuzz_framing PRIVATE zav_base)
  target_compile_options(fuzz_framing PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_framing PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# The HTTP client tests run against an in-process server (with its TLS
# support, hence the package's own compile definitions on every test file).
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE PkgConfig::CPPHTTPLIB)

# The listener tests talk to the server with the protector client.
target_link_libraries(${ZAV_LAST_TEST} PRIVATE zav_protectorclient)
