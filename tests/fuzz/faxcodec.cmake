zylo_fuzzer(fuzz_faxcodec faxcodec)
# The tests' plain reference decoder, compared with the codec's decoder.
target_sources(fuzz_faxcodec PRIVATE ${CMAKE_SOURCE_DIR}/tests/faxcodec/reference_decoder.cc)
