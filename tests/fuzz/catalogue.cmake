# The device-type catalogue (catalogue/catalogue.h) and its product ids as
# device string patterns (hid/stringpattern.h).
yr_add_fuzzer(catalogue ${CMAKE_CURRENT_LIST_DIR}/fuzz_catalogue.cpp yr_catalogue yr_hid)
