# yr_add_test(NAME <name> COMMAND <target-or-program> [args...]
#             [DEVICE] [TIMEOUT <seconds>])
#
# Every test runs through tests/run-test.sh: a fresh temporary HOME and XDG
# directories, the offscreen platform, and a hard time-out that kills. DEVICE
# tests also run under the umockdev preload (and our fstat shim) so that the
# real hidapi, libusb and QSerialPort see the simulated devices.
set(YR_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/run-test.sh)

function(yr_add_test)
    cmake_parse_arguments(T "DEVICE" "NAME;TIMEOUT" "COMMAND" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(mode plain)
    if(T_DEVICE)
        set(mode device)
    endif()
    list(GET T_COMMAND 0 prog)
    list(REMOVE_AT T_COMMAND 0)
    if(TARGET ${prog})
        set(prog $<TARGET_FILE:${prog}>)
    endif()
    add_test(NAME ${T_NAME}
        COMMAND ${YR_TEST_LAUNCHER} ${mode} ${T_TIMEOUT} ${prog} ${T_COMMAND})
    # CTest's own limit stays above the launcher's so the launcher's kill wins.
    math(EXPR ctest_timeout "${T_TIMEOUT} + 30")
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${ctest_timeout}
        ENVIRONMENT "YR_FSTAT_PRELOAD=$<$<TARGET_EXISTS:yr_fstat_preload>:$<TARGET_FILE:yr_fstat_preload>>;YR_SOURCE_DIR=${CMAKE_SOURCE_DIR};YR_BINARY_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
endfunction()
