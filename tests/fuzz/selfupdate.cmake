# The AppImage update tool's output as the self-update reads it
# (updater/selfupdateoutput.h).
yr_add_fuzzer(selfupdate ${CMAKE_CURRENT_LIST_DIR}/fuzz_selfupdate.cpp yr_updater)
