# The application's windows and cycle, under the offscreen platform.
zylo_test(app_date_time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/date_time_text_test.cc LIBS zylo_app)
zylo_test(app_program_folders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_folders_test.cc LIBS zylo_app scratch_dir)
zylo_test(app_control_center_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_center_test.cc LIBS zylo_app scratch_dir Qt6::Test)
set_property(TEST app_control_center_test APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")

# The display check before Qt starts; the built program without a display.
zylo_test(app_display_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_check_test.cc LIBS zylo_app)
add_test(NAME app_no_display_test COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/no_display.sh $<TARGET_FILE:zylosrvr>)
set_tests_properties(app_no_display_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")

# The built program on a real X server (Xvfb): starts, shows its window,
# SIGTERM ends it with code 0.
add_test(NAME app_program_smoke_test
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/program_smoke.sh $<TARGET_FILE:zylosrvr> $<TARGET_FILE:zdbdump>)
set_tests_properties(app_program_smoke_test PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")

# The capture-and-forward cycle of the real windows: the rig (program
# windows, fax line simulator, SMTP test server, dial-up fakes); forwarding
# runs, capture without calls and SIGTERM during a run (no fax calls); the
# road of real fax calls in real time through the simulator, from its own
# sender and from efax, and SIGTERM during a reception (label realtime).
add_library(app_cycle_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/cycle_rig.cc)
target_link_libraries(app_cycle_rig PUBLIC zylo_app smtp_test_server scratch_dir built_tool faxsim_launcher
  faxsim_pages faxcodec_test_fixture GTest::gtest Qt6::Core)
add_dependencies(app_cycle_rig zdbdump faxsim)
set(cycle_env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
zylo_test(app_forwarding_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/forwarding_test.cc LIBS app_cycle_rig TIMEOUT 900)
# The windows over NetworkManager's dial-up connections (a stand-in nmcli).
# The test of the program's end forks before any Qt object exists: a run
# of its own.
zylo_test(app_network_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_manager_test.cc LIBS app_cycle_rig
  TIMEOUT 600)
set_property(TEST app_network_manager_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-NetworkManagerExit.*")
add_test(NAME app_network_manager_exit_test COMMAND app_network_manager_test --gtest_color=no
  --gtest_filter=NetworkManagerExit.*)
set_tests_properties(app_network_manager_exit_test PROPERTIES TIMEOUT 600
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYLO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZYLO_BINARY_DIR=${CMAKE_BINARY_DIR}")
zylo_test(app_capture_states_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_states_test.cc LIBS app_cycle_rig)
zylo_test(app_capture_cycle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_cycle_test.cc LIBS app_cycle_rig
  LABELS realtime TIMEOUT 1200)
# Fax files no record accounts for (an end of the program during a fax's
# logging, a SIGKILL among them): the next start logs, queues and mails them.
zylo_test(app_unlogged_faxes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/unlogged_faxes_test.cc LIBS app_cycle_rig)
zylo_test(app_capture_interrupted_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_interrupted_test.cc
  LIBS app_cycle_rig faxsim_test_programs LABELS realtime TIMEOUT 1200)
zylo_test(app_restart_call_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/restart_call_test.cc LIBS app_cycle_rig
  LABELS realtime TIMEOUT 900)
# One program, two tests: SIGTERM during a run (no call) and during a
# reception (a real call).
zylo_test(app_cycle_exit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cycle_exit_test.cc LIBS app_cycle_rig)
set_property(TEST app_cycle_exit_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=*DuringARun*")
add_test(NAME app_cycle_exit_realtime_test COMMAND app_cycle_exit_test --gtest_color=no --gtest_filter=*DuringAReception*)
set_tests_properties(app_cycle_exit_realtime_test PROPERTIES TIMEOUT 600 LABELS realtime
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYLO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZYLO_BINARY_DIR=${CMAKE_BINARY_DIR}")
foreach(t app_forwarding_test app_network_manager_test app_network_manager_exit_test app_capture_states_test app_unlogged_faxes_test
          app_capture_cycle_test app_capture_interrupted_test app_restart_call_test app_cycle_exit_test app_cycle_exit_realtime_test)
  set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "${cycle_env}")
endforeach()
