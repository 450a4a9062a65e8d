# The receive engine over real-time calls on the fax line simulator, beside efax.
add_executable(receive_bench ${CMAKE_CURRENT_LIST_DIR}/receive_bench.cc)
target_link_libraries(receive_bench PRIVATE faxsim_test_programs faxsim_pages faxsim_launcher
  platform_core benchmark::benchmark)
target_compile_definitions(receive_bench PRIVATE FAXRECV_PROGRAM="$<TARGET_FILE:faxrecv>")
add_dependencies(receive_bench faxrecv)
