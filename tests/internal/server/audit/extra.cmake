# The end-to-end runs start the stand-in audit server as a process and talk
# to its control interface over HTTP.
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_AUDITSERVER="$<TARGET_FILE:zavauditserver>")
add_dependencies(${ZAV_LAST_TEST} zavauditserver)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE PkgConfig::CPPHTTPLIB)
# The stand-in's audit list reader is tested against the parser here.
target_sources(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tools/auditserver/auditlistscanner.cpp)
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tools/auditserver)
