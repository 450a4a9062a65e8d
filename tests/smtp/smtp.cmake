# The SMTP client: its reply reader, message stream and host parsing alone,
# and the client against a real server (aiosmtpd, started by the tests on a
# free port of 127.0.0.1; Debian's python3, not one found first on PATH).
find_program(ZYLO_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_library(smtp_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/test_smtp_server.cc)
target_include_directories(smtp_test_server PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(smtp_test_server PRIVATE ZYLO_PYTHON3="${ZYLO_SYSTEM_PYTHON3}"
  SMTP_TEST_SCRIPTS="${CMAKE_CURRENT_LIST_DIR}")

zylo_test(smtp_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reply_reader_test.cc ${CMAKE_CURRENT_LIST_DIR}/message_stream_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/host_port_test.cc
  LIBS platform_smtp scratch_dir Qt6::Core)
zylo_test(smtp_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cc
  LIBS platform_smtp smtp_test_server scratch_dir faxcodec_test_fixture faxcodec_tiff_pages Qt6::Core
  TIMEOUT 600)
