# The application's windows and cycle, under the offscreen platform.
zylo_test(app_date_time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/date_time_text_test.cc LIBS zylo_app)
zylo_test(app_program_folders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_folders_test.cc LIBS zylo_app scratch_dir)
zylo_test(app_control_center_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_center_test.cc LIBS zylo_app scratch_dir Qt6::Test)
set_property(TEST app_control_center_test APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")

# The built program on a real X server (Xvfb): starts, shows its window,
# SIGTERM ends it with code 0.
add_test(NAME app_program_smoke_test
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/program_smoke.sh $<TARGET_FILE:zylosrvr> $<TARGET_FILE:zdbdump>)
set_tests_properties(app_program_smoke_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
