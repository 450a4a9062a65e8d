zylo_test(base_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_error_test.cc ${CMAKE_CURRENT_LIST_DIR}/fx_errors_test.cc LIBS platform_base)
