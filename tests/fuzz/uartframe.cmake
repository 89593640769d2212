# The UART receive parser (serial/uartframe.h).
yr_add_fuzzer(uartframe ${CMAKE_CURRENT_LIST_DIR}/fuzz_uartframe.cpp yr_serial)
