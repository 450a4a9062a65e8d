# The modem selection: lines and direct ports, the selection dialog (by
# script and by clicks, with a picture in artifacts/), the passthrough call
# on a pseudo-terminal.
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(tapi_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tapi_device_test.cc
  LIBS platform_services scratch_dir Qt6::Test)
set_property(TEST tapi_device_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
