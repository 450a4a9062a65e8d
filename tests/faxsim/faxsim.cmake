# The fax line simulator: its pages and launcher, and real-time calls
# through it with efax and the built-in sender.
add_library(faxsim_test_programs STATIC ${CMAKE_CURRENT_LIST_DIR}/test_programs.cc)
target_link_libraries(faxsim_test_programs PUBLIC scratch_dir)

zylo_test(faxsim_efax_calls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/efax_calls_test.cc
  LIBS faxsim_test_programs faxsim_pages faxsim_launcher LABELS realtime TIMEOUT 400)

zylo_test(faxsim_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_test.cc
  LIBS faxsim_test_programs faxsim_launcher LABELS realtime TIMEOUT 120)

zylo_test(faxsim_sender_calls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_calls_test.cc
  LIBS faxsim_test_programs faxsim_pages faxsim_launcher LABELS realtime TIMEOUT 400)

zylo_test(faxsim_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsim_unit_test.cc
  LIBS faxsim_test_programs faxsim_pages faxsim_launcher)
target_compile_definitions(faxsim_unit_test PRIVATE FAXSIM_PROGRAM="$<TARGET_FILE:faxsim>")
