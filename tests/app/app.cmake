# The application's windows and cycle, under the offscreen platform.
zylo_test(app_date_time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/date_time_text_test.cc LIBS zylo_app)
zylo_test(app_program_folders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_folders_test.cc LIBS zylo_app scratch_dir)
