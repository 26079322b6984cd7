# The tests load the real SQLite driver module, and two variants built from
# its source: one with call counters and forced open failures, one that
# lacks "dbwrite".
set(_dbdriver_src ${CMAKE_SOURCE_DIR}/tools/dbdriver-sqlite/dbdriver_sqlite.cpp)

add_library(zav_test_dbdriver_hooks MODULE ${_dbdriver_src})
target_compile_definitions(zav_test_dbdriver_hooks PRIVATE ZAV_DBDRIVER_TEST_HOOKS)
add_library(zav_test_dbdriver_nowrite MODULE ${_dbdriver_src})
target_compile_definitions(zav_test_dbdriver_nowrite PRIVATE ZAV_DBDRIVER_OMIT_DBWRITE)
foreach(_t zav_test_dbdriver_hooks zav_test_dbdriver_nowrite)
  set_target_properties(${_t} PROPERTIES PREFIX "" SUFFIX ".plm" CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(${_t} PRIVATE PkgConfig::SQLITE3)
endforeach()

add_dependencies(${ZAV_LAST_TEST} zav_dbdriver_sqlite zav_test_dbdriver_hooks zav_test_dbdriver_nowrite)
target_link_libraries(${ZAV_LAST_TEST} PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(${ZAV_LAST_TEST} PRIVATE
  ZAV_DBDRIVER_SQLITE="$<TARGET_FILE:zav_dbdriver_sqlite>"
  ZAV_DBDRIVER_HOOKS="$<TARGET_FILE:zav_test_dbdriver_hooks>"
  ZAV_DBDRIVER_NOWRITE="$<TARGET_FILE:zav_test_dbdriver_nowrite>")
