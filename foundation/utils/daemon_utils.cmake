# The daemon's shared helpers (package queries, desktop files, time texts,
# process environment, scoped SQLite connections). Included by this
# directory's CMakeLists.txt.
add_library(velmo_daemon_utils STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VelmoSystemUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoSystemUtils.h
  ${CMAKE_CURRENT_LIST_DIR}/ScopedSqliteConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScopedSqliteConnection.h
)
target_include_directories(velmo_daemon_utils PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmo_daemon_utils
  PUBLIC Qt5::Core Qt5::Sql velmo_unit_log velmo_system_utils
  PRIVATE PkgConfig::RPM PkgConfig::GIO)
