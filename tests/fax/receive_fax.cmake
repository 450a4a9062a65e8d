# The receive state machine and the receive-fax component on the scripted modem.
zylo_test(receive_fax_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/receive_fax_test.cc LIBS fax platform_core scratch_dir TIMEOUT 600)

# Real-time calls through the fax line simulator into faxrecv, from the
# simulator's own sender and from efax.
zylo_test(faxrecv_realtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsim_receive_test.cc
  LIBS faxsim_test_programs faxsim_pages faxsim_launcher LABELS realtime TIMEOUT 900)
target_compile_definitions(faxrecv_realtime_test PRIVATE FAXRECV_PROGRAM="$<TARGET_FILE:faxrecv>")
add_dependencies(faxrecv_realtime_test faxrecv)
