# The status, info and identify replies of a bootloader over HID and UART
# (dfu/engine/dfuprotocol.h).
yr_add_fuzzer(devicereplies ${CMAKE_CURRENT_LIST_DIR}/fuzz_devicereplies.cpp yr_engine yr_hid)
