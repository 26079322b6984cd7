# The key-management plug-ins under test, and a module that lacks one of
# their entry points and one whose answers overrun its buffers. Tests copy them into a private folder before loading,
# because the loader refuses modules in folders others may write.
add_library(zav_kmi_four_entries MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/kmifourentries.cpp)
set_target_properties(zav_kmi_four_entries PROPERTIES PREFIX "" OUTPUT_NAME "kmifourentries" SUFFIX ".plm")
add_library(zav_kmi_liar MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/kmiliar.cpp)
set_target_properties(zav_kmi_liar PROPERTIES PREFIX "" OUTPUT_NAME "kmiliar" SUFFIX ".plm")
add_dependencies(${ZAV_LAST_TEST} zav_kmi_four_entries zav_kmi_liar keyinternal keyhsm)
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE
  ZAV_KMI_INTERNAL_MODULE="$<TARGET_FILE:keyinternal>"
  ZAV_KMI_HSM_MODULE="$<TARGET_FILE:keyhsm>"
  ZAV_KMI_FOUR_ENTRIES_MODULE="$<TARGET_FILE:zav_kmi_four_entries>"
  ZAV_KMI_LIAR_MODULE="$<TARGET_FILE:zav_kmi_liar>")
