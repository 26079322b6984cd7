# The system tests start the real programs: the daemon, the stand-in
# central server and the key plug-in it loads.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE PkgConfig::CPPHTTPLIB PkgConfig::JSONCPP)
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tests/internal/server/web)
add_dependencies(${ZAV_LAST_TEST} zavserver vornserver keyinternal)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE
  ZAV_ZAVSERVER="$<TARGET_FILE:zavserver>"
  ZAV_VORNSERVER="$<TARGET_FILE:vornserver>"
  ZAV_KMI_INTERNAL_MODULE="$<TARGET_FILE:keyinternal>"
  ZAV_SAMPLE_POLICY="${CMAKE_SOURCE_DIR}/tests/system/samplepolicy.json")
add_dependencies(${ZAV_LAST_TEST} protectorclient)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE
  ZAV_PROTECTORCLIENT="$<TARGET_FILE:protectorclient>")
# The audit records of served requests reach the stand-in audit server.
add_dependencies(${ZAV_LAST_TEST} zavauditserver)
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tests/internal/server/audit)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_AUDITSERVER="$<TARGET_FILE:zavauditserver>")
# The TLS listener's files come from the operator tool.
add_dependencies(${ZAV_LAST_TEST} zavcerts)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_ZAVCERTS="$<TARGET_FILE:zavcerts>")
# The administration interface is driven with the operator's admin client.
add_dependencies(${ZAV_LAST_TEST} zavadmin)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_ZAVADMIN="$<TARGET_FILE:zavadmin>")
# Load of its own over persistent connections, for states that need many
# records quickly.
target_link_libraries(${ZAV_LAST_TEST} PRIVATE zav_protectorclient)
