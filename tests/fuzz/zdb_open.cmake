zylo_fuzzer(fuzz_zdb_open store)
