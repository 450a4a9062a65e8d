zylo_fuzzer(fuzz_hdlc_frames fax)
