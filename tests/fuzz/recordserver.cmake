# The shared records server's address (records/recordserver.h).
yr_add_fuzzer(recordserver ${CMAKE_CURRENT_LIST_DIR}/fuzz_recordserver.cpp yr_records)
