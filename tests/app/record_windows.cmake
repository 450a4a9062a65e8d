# The record windows (send queue, incoming calls, sent e-mail log), under the
# offscreen platform; pictures go to artifacts/ in the build folder.
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(app_record_windows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_windows_test.cc
  LIBS zylo_app store_test_util faxui_test_pages Qt6::Test)
set_property(TEST app_record_windows_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
