# The real program under Xvfb, driven through the screen as a person uses
# it (AT-SPI to find the controls, xdotool to click and type), with the fax
# line simulator and a local mail server from scripts/try-without-modem.sh.
# Screenshots of every step: build/artifacts/blackbox/.
add_test(NAME blackbox_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/blackbox_test.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(blackbox_test PROPERTIES LABELS realtime TIMEOUT 900
  ENVIRONMENT "ZYLO_BINARY_DIR=${CMAKE_BINARY_DIR}")
