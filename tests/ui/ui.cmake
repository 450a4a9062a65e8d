# The windowing layer, under the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(ui_controls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_test.cc LIBS platform_ui Qt6::Test)
zylo_test(ui_forms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_test.cc LIBS platform_ui Qt6::Test)
zylo_test(ui_screenshot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_test.cc LIBS platform_ui Qt6::Test)
foreach(t ui_controls_test ui_forms_test ui_screenshot_test)
  set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
endforeach()
