# The help window, under the offscreen platform; pictures of its tabs go to
# artifacts/ in the build folder.
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(app_help_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/help_test.cc LIBS zylo_app Qt6::Test)
set_property(TEST app_help_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
