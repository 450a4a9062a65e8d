# The SMTP client mailing a fax to a local aiosmtpd server, beside Python's
# smtplib sending the same message to the same server.
add_executable(smtp_bench ${CMAKE_CURRENT_LIST_DIR}/smtp_bench.cc)
target_link_libraries(smtp_bench PRIVATE platform_smtp smtp_test_server scratch_dir
  faxcodec_test_fixture faxcodec_tiff_pages Qt6::Core benchmark::benchmark)
target_compile_definitions(smtp_bench PRIVATE ZYLO_PYTHON3="${ZYLO_SYSTEM_PYTHON3}"
  SMTPLIB_PEER="${CMAKE_CURRENT_LIST_DIR}/smtplib_peer.py")
