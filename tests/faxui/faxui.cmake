# The fax windows (viewer, printer with its print status, fax status) under
# the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)

# Sample fax pages and APF files (also used by the benchmark), and a real
# receive session on the engine's scripted caller.
add_library(faxui_test_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/fax_pages.cc)
target_link_libraries(faxui_test_pages PUBLIC faxcodec faxcodec_test_fixture Qt6::Gui)
add_library(faxui_receive_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/receive_rig.cc)
target_link_libraries(faxui_receive_rig PUBLIC faxui_test_pages fax platform_core)

zylo_test(faxui_viewer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fax_viewer_test.cc
  LIBS faxui faxui_test_pages scratch_dir Qt6::Test)
zylo_test(faxui_printer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fax_printer_test.cc
  LIBS faxui faxui_test_pages scratch_dir Qt6::Test)
zylo_test(faxui_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fax_status_test.cc
  LIBS faxui faxui_receive_rig scratch_dir Qt6::Test TIMEOUT 300)
foreach(t faxui_viewer_test faxui_printer_test faxui_status_test)
  set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
endforeach()
