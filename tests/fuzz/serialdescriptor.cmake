# The USB serial-number string descriptor decoder (hid/usbraw.h).
yr_add_fuzzer(serialdescriptor ${CMAKE_CURRENT_LIST_DIR}/fuzz_serialdescriptor.cpp yr_hid)
