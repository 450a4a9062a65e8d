# The registry settings component on the settings store, with real windows
# under the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(app_registry_variable_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kx_registry_variable_test.cc
  LIBS zylo_app scratch_dir Qt6::Test)
set_property(TEST app_registry_variable_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
