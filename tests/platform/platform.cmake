zylo_test(platform_loop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_loop_test.cc ${CMAKE_CURRENT_LIST_DIR}/clock_test.cc
  LIBS platform_core Qt6::Core)
zylo_test(platform_serial_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cc ${CMAKE_CURRENT_LIST_DIR}/pty_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/com_port_test.cc
  LIBS platform_core Qt6::Core)
zylo_test(scripted_modem_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripted_modem_test.cc
  LIBS scripted_modem platform_core)
