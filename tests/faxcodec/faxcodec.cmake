add_library(faxcodec_test_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/apf_fixture.cc)
target_link_libraries(faxcodec_test_fixture PUBLIC faxcodec)
zylo_test(faxcodec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpacker_test.cc
  LIBS faxcodec faxcodec_test_fixture)
