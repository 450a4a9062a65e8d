add_library(faxcodec_test_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/apf_fixture.cc)
target_link_libraries(faxcodec_test_fixture PUBLIC faxcodec scratch_dir)

# The plain bit-by-bit decoder the fast one is checked against (also built
# into the codec's fuzz target).
add_library(faxcodec_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_decoder.cc)
target_link_libraries(faxcodec_reference PUBLIC faxcodec)

# Synthetic pages and libtiff as the peer codec (also used by the benchmark).
pkg_check_modules(FAXCODEC_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
add_library(faxcodec_tiff_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/tiff_pages.cc)
target_link_libraries(faxcodec_tiff_pages PUBLIC PkgConfig::FAXCODEC_LIBTIFF)

zylo_test(faxcodec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpacker_test.cc ${CMAKE_CURRENT_LIST_DIR}/page_bitmap_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/fax_unpacker_test.cc
  LIBS faxcodec faxcodec_test_fixture faxcodec_reference)
zylo_test(faxcodec_libtiff_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libtiff_diff_test.cc
  LIBS faxcodec faxcodec_test_fixture faxcodec_tiff_pages faxcodec_reference)
zylo_test(faxcodec_tool_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apf2pbm_test.cc
  LIBS faxcodec faxcodec_test_fixture built_tool)
add_dependencies(faxcodec_tool_tests apf2pbm)
