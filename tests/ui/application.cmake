# The application object with Qt's options on its command line, and focus
# entry against window activation (a binary of its own: it makes its own
# application object).
find_package(Qt6 REQUIRED COMPONENTS Test)
zylo_test(ui_application_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/application_test.cc LIBS platform_ui Qt6::Test)
set_property(TEST ui_application_test APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
