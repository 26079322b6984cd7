# The server tests talk through the admin client's own code and log in
# through the stand-in authentication plug-in.
target_sources(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tools/adminclient/cadminclient.cpp)
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tools/adminclient
                           ${CMAKE_SOURCE_DIR}/tests/internal/framework/base)
add_dependencies(${ZAV_LAST_TEST} authplugin)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE ZAV_AUTHPLUGIN="$<TARGET_FILE:authplugin>")
