# `dfupack info` on any file (tools/dfupack/packageinfo.h), against the
# application's package check.
yr_add_fuzzer(dfupackinfo ${CMAKE_CURRENT_LIST_DIR}/fuzz_dfupackinfo.cpp yr_dfupackinfo yr_engine)
