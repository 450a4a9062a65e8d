add_library(store_test_util STATIC ${CMAKE_CURRENT_LIST_DIR}/store_test_util.cc)
target_link_libraries(store_test_util PUBLIC store GTest::gtest)
zylo_test(store_key_list_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_list_test.cc LIBS store_test_util)
zylo_test(store_container_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/container_test.cc LIBS store_test_util)
