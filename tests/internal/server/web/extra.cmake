# The web tests run the stand-in central server as a program of its own and
# talk to its control port.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE PkgConfig::CPPHTTPLIB)
# tools/ is configured after tests/; the target is resolved at generation.
add_dependencies(${ZAV_LAST_TEST} vornserver)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_VORNSERVER="$<TARGET_FILE:vornserver>")
