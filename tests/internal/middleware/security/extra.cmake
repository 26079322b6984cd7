# The authentication tests load the stand-in plug-in and its two variants.
add_dependencies(${ZAV_LAST_TEST} authplugin authplugin_nochange authplugin_failopen)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE OpenSSL::Crypto)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE
  ZAV_AUTHPLUGIN="$<TARGET_FILE:authplugin>"
  ZAV_AUTHPLUGIN_NOCHANGE="$<TARGET_FILE:authplugin_nochange>"
  ZAV_AUTHPLUGIN_FAILOPEN="$<TARGET_FILE:authplugin_failopen>")
