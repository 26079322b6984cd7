# The server tests talk through the admin client's own code and log in
# through the stand-in authentication plug-in.
target_sources(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tools/adminclient/cadminclient.cpp)
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tools/adminclient
                           ${CMAKE_SOURCE_DIR}/tests/internal/framework/base)
add_dependencies(${ZAV_LAST_TEST} authplugin)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_AUTHPLUGIN="$<TARGET_FILE:authplugin>")
# The policy-log helper reads a repository database through the SQLite driver module.
add_dependencies(${ZAV_LAST_TEST} zav_dbdriver_sqlite)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_DBDRIVER_SQLITE="$<TARGET_FILE:zav_dbdriver_sqlite>")
