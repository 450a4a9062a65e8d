# The fax viewer window, under the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(app_fax_view_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fax_view_test.cc
  LIBS zylo_app faxui_receive_rig scratch_dir Qt6::Test)
set_property(TEST app_fax_view_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
