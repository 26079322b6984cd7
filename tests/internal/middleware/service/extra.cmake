# The tests read answers with the protector client's body readers.
target_link_libraries(${ZAV_LAST_TEST} PRIVATE zav_protectorclient)
