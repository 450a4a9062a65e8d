# Forms as native windows on an X server of the test's own (Xvfb, and Xorg
# with the dummy video driver, which needs root: skipped without it), with
# the openbox window manager. Screenshots go to artifacts/x11/.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
zylo_test(ui_x11_windows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_windows_test.cc ${CMAKE_CURRENT_LIST_DIR}/x11_session.cc
  LIBS platform_ui Qt6::Test PkgConfig::XCB)
add_test(NAME ui_x11_windows_xorg_test COMMAND ui_x11_windows_test --gtest_color=no)
set_tests_properties(ui_x11_windows_xorg_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZYLO_X_SERVER=xorg-dummy;ZYLO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZYLO_BINARY_DIR=${CMAKE_BINARY_DIR}")
foreach(t ui_x11_windows_test ui_x11_windows_xorg_test)
  set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
endforeach()
