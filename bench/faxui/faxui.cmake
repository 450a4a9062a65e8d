add_executable(bench_faxui ${CMAKE_CURRENT_LIST_DIR}/viewer_bench.cc)
target_link_libraries(bench_faxui PRIVATE faxui faxui_test_pages scratch_dir benchmark::benchmark)
