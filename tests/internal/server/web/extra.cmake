# The web tests run the stand-in central server as a program of its own and
# talk to its control port.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE PkgConfig::CPPHTTPLIB)
# tools/ is configured after tests/; the target is resolved at generation.
add_dependencies(${ZAV_LAST_TEST} vornserver)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_VORNSERVER="$<TARGET_FILE:vornserver>")

# A program of its own that looks into every block it frees for key bytes.
add_executable(test_server_web_freed ${CMAKE_CURRENT_LIST_DIR}/freed/freedmain.cpp)
target_include_directories(test_server_web_freed PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_server_web_freed PRIVATE zav_web GTest::gtest_main PkgConfig::CPPHTTPLIB)
add_dependencies(test_server_web_freed vornserver)
target_compile_definitions(test_server_web_freed PRIVATE ZAV_VORNSERVER="$<TARGET_FILE:vornserver>")
gtest_discover_tests(test_server_web_freed DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
