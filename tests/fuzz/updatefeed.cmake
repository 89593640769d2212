# Update feed: arbitrary bytes as the downloaded feed, through the JSON parser
# into the feed evaluation.
yr_add_fuzzer(updatefeed ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_updatefeed.cpp yr_updater)
