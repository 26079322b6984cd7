# The tests read answers with the protector client's body readers.
target_link_libraries(${ZAV_LAST_TEST} PRIVATE zav_protectorclient)
# The recording output logger of the base tests.
target_include_directories(${ZAV_LAST_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tests/internal/framework/base)
