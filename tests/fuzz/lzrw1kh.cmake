zylo_fuzzer(fuzz_lzrw1kh store)
