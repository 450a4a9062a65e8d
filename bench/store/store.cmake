find_package(SQLite3 REQUIRED)
add_executable(bench_store ${CMAKE_CURRENT_LIST_DIR}/zdb_bench.cc)
target_link_libraries(bench_store PRIVATE store SQLite::SQLite3 benchmark::benchmark)
