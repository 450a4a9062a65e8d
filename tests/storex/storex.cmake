zylo_test(storex_codec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzrw1kh_test.cc ${CMAKE_CURRENT_LIST_DIR}/zdbu_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/key_filter_test.cc
  LIBS store)
