zylo_fuzzer(fuzz_faxcodec faxcodec)
