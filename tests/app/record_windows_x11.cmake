# The real program's record windows on a desktop of the test's own (Xvfb,
# then Xorg with the dummy video driver when run as root), under openbox:
# each opened twice from the Transaction Logs page is shown normal and
# painted in a root screenshot (artifacts/x11/program/), then closed with its
# own Close button.
add_test(NAME app_record_windows_x11_test
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/support/x11_desktop.py record-windows ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/artifacts/x11/program xvfb xorg-dummy)
set_tests_properties(app_record_windows_x11_test PROPERTIES TIMEOUT 600
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
