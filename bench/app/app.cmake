# The road of one fax through the program's windows, in real time: the fax
# line simulator's sender calls, a local aiosmtpd server takes the mails;
# each step beside the pauses the code prescribes on it.
add_executable(fax_road_bench ${CMAKE_CURRENT_LIST_DIR}/fax_road_bench.cc)
target_link_libraries(fax_road_bench PRIVATE zylo_app faxsim_launcher smtp_test_server scratch_dir
  benchmark::benchmark)
