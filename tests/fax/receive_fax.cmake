# The receive state machine and the receive-fax component on the scripted modem.
zylo_test(receive_fax_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/receive_fax_test.cc LIBS fax platform_core TIMEOUT 600)
