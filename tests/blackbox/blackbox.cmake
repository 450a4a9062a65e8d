# The real program on an X server of its own under openbox, driven through
# the screen as a person uses it (AT-SPI to find the controls, xdotool to
# click and type), with the fax line simulator and a local mail server from
# scripts/try-without-modem.sh. Every window it opens is checked on screen
# and painted. Screenshots of every step, and the core and backtrace of a
# crash: build/artifacts/blackbox/SERVER/.
#
# blackbox_test: Xvfb, every part. blackbox_xorg_test: Xorg with the dummy
# video driver, the window part (configuration, modem dialog, help, one call
# with its fax status window, the record windows, the viewer); skipped, with
# the reason printed, where Xorg cannot start.
add_test(NAME blackbox_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/blackbox_test.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
          --server xvfb)
add_test(NAME blackbox_xorg_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/blackbox_test.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
          --server xorg windows)
set_tests_properties(blackbox_test blackbox_xorg_test PROPERTIES LABELS realtime TIMEOUT 900 SKIP_RETURN_CODE 77
  ENVIRONMENT "ZYLO_BINARY_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
