zylo_test(fax_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fax_files_test.cc LIBS fax scratch_dir)
zylo_test(fax_frames_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hdlc_frames_test.cc LIBS fax)
zylo_test(fax_modem_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/modem_test.cc LIBS fax scratch_dir)
zylo_test(fax_pty_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pty_exchange_test.cc LIBS fax scripted_modem)
