add_executable(platform_bench ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cc)
target_link_libraries(platform_bench PRIVATE platform_core Qt6::Core benchmark::benchmark)
