add_library(faxcodec_test_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/apf_fixture.cc)
target_link_libraries(faxcodec_test_fixture PUBLIC faxcodec scratch_dir)

# Synthetic pages and libtiff as the peer codec (also used by the benchmark).
pkg_check_modules(FAXCODEC_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
add_library(faxcodec_tiff_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/tiff_pages.cc)
target_link_libraries(faxcodec_tiff_pages PUBLIC PkgConfig::FAXCODEC_LIBTIFF)

zylo_test(faxcodec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpacker_test.cc ${CMAKE_CURRENT_LIST_DIR}/page_bitmap_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/fax_unpacker_test.cc
  LIBS faxcodec faxcodec_test_fixture)
zylo_test(faxcodec_libtiff_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libtiff_diff_test.cc
  LIBS faxcodec faxcodec_test_fixture faxcodec_tiff_pages)
zylo_test(faxcodec_tool_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apf2pbm_test.cc
  LIBS faxcodec faxcodec_test_fixture built_tool)
add_dependencies(faxcodec_tool_tests apf2pbm)
