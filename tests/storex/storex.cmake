zylo_test(storex_codec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzrw1kh_test.cc ${CMAKE_CURRENT_LIST_DIR}/zdbu_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/key_filter_test.cc
  LIBS store scratch_dir)
zylo_test(storex_view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zdb_item_test.cc ${CMAKE_CURRENT_LIST_DIR}/zdb_view_test.cc
  LIBS store_test_util)
if(TARGET platform_ui)
  zylo_test(storex_view_qt_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zdb_view_qt_test.cc
    LIBS store_test_util platform_ui)
endif()
