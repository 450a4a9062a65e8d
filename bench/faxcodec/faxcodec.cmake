add_executable(bench_faxcodec ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cc)
target_link_libraries(bench_faxcodec PRIVATE faxcodec faxcodec_test_fixture faxcodec_tiff_pages
  benchmark::benchmark)
