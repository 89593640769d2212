# The firmware package check (dfu/engine/packagecheck.h).
yr_add_fuzzer(package ${CMAKE_CURRENT_LIST_DIR}/fuzz_package.cpp yr_engine)
