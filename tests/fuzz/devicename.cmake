# The HID device name parser and formatter (hid/hiddevicename.h).
yr_add_fuzzer(devicename ${CMAKE_CURRENT_LIST_DIR}/fuzz_devicename.cpp yr_hid)
