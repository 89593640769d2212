# yr_add_test(NAME <area>_<unit> COMMAND <target-or-program> [args...]
#             LABELS <label>... [DEVICE] [TIMEOUT <seconds>])
#
# Every test runs through tests/run-test.sh: a fresh temporary HOME and XDG
# directories, the offscreen platform, and a hard time-out that kills. DEVICE
# tests also run under the umockdev preload (and our fstat shim) so that the
# real hidapi, libusb and QSerialPort see the simulated devices.
#
# NAME: <area> is the folder under tests/ that registers the test (app,
# engine, dfu, ...), so `ctest -R '^engine_'` runs one area; <unit> says what
# the program tests, in lower case, usually the program's name without tst_
# and without the area repeated (tst_hidproxy in tests/hid: hid_proxy).
#
# LABELS: the layers the test belongs to, so that `ctest -L <label>` runs one
# of them and `ctest -LE slow` leaves the long ones out:
#   unit       pure logic and single classes: no simulated device, no window
#   device     simulated devices under the umockdev preload (DEVICE adds it)
#   gui        widgets under the offscreen platform, driven with QTest
#   e2e        the built programs run as a user runs them
#   slow       usually takes more than about 20 seconds
#   packaging  the packaged application (reserved)
#   vm         the device lab: a virtual machine with a real kernel's USB stack
# Each test names at least one of unit, device, gui, e2e, packaging or vm.
set(YR_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/run-test.sh)
set(YR_TEST_LAYERS unit device gui e2e packaging vm)
set(YR_TEST_LABELS ${YR_TEST_LAYERS} slow)

function(yr_add_test)
    cmake_parse_arguments(T "DEVICE" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
    if(T_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "yr_add_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
    endif()

    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" area "${folder}")
    if(NOT T_NAME MATCHES "^[a-z0-9]+_[a-z0-9_]+$"
       OR (NOT area MATCHES "^\\.\\." AND NOT T_NAME MATCHES "^${area}_"))
        message(FATAL_ERROR "yr_add_test(${T_NAME}): name tests as <area>_<unit>, "
                            "lower case, area = the folder under tests/ (here ${area}_...)")
    endif()

    set(labels ${T_LABELS})
    if(T_DEVICE)
        list(APPEND labels device)
    endif()
    list(REMOVE_DUPLICATES labels)
    set(layer FALSE)
    foreach(label ${labels})
        if(NOT label IN_LIST YR_TEST_LABELS)
            message(FATAL_ERROR "yr_add_test(${T_NAME}): unknown label ${label} "
                                "(known: ${YR_TEST_LABELS})")
        endif()
        if(label IN_LIST YR_TEST_LAYERS)
            set(layer TRUE)
        endif()
    endforeach()
    if(NOT layer)
        message(FATAL_ERROR "yr_add_test(${T_NAME}): LABELS needs one of ${YR_TEST_LAYERS}")
    endif()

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
    # Sanitizer builds: leak stacks are unwound in full, through the toolkit's
    # frames (it is built without frame pointers, where the fast unwinder
    # stops), so that tests/lsan.supp can name the toolkit function that leaks
    # and a report shows the project function that called it. The list of
    # suppressions used is not printed: it would land on the standard error
    # of the programs end-to-end tests run, which must stay empty.
    # ThreadSanitizer builds (./test.sh --tsan) read tests/tsan.supp, and
    # leave out reports from the memory and mutex calls the toolkit's own
    # (uninstrumented) code makes: the glib under umockdev locks, allocates
    # and frees in frames that carry no names, so no suppression could name
    # them. Every access our code makes is still checked.
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${ctest_timeout} LABELS "${labels}"
        ENVIRONMENT "YR_FSTAT_PRELOAD=$<$<TARGET_EXISTS:yr_fstat_preload>:$<TARGET_FILE:yr_fstat_preload>>;YR_SOURCE_DIR=${CMAKE_SOURCE_DIR};YR_BINARY_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:ignore_noninstrumented_modules=1;YR_TEST_SLOW_FACTOR=$<IF:$<OR:$<BOOL:${YR_SANITIZE}>,$<BOOL:${YR_TSAN}>>,3,1>")
    # ThreadSanitizer builds run Qt's own event dispatcher instead of glib's:
    # a wake-up of another thread's event loop then goes through Qt's eventfd
    # (whose write and read TSan sees) instead of glib's unnamed frames,
    # which no suppression could name.
    if(YR_TSAN)
        set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT QT_NO_GLIB=1)
    endif()
    # A fresh build has no timings yet: start the slow tests first, so that
    # ctest -j does not end with one of them running alone.
    if("slow" IN_LIST labels)
        set_tests_properties(${T_NAME} PROPERTIES COST 1000)
    endif()
endfunction()

# yr_add_e2e_test(NAME <area>_<unit> TARGET <executable> [SOURCES <file>...]
#                 [LIBRARIES <lib>...] [ARGS <arg>...] [LABELS <label>...]
#                 [TIMEOUT <seconds>])
#
# An end-to-end test: a Qt Test program that runs the built yrhiddfu under
# yrdfu-sim through yr_simrun (tests/support/simrun.h). The first call for a
# TARGET builds it from SOURCES, links it with yr_simrun, Qt Test and
# LIBRARIES, and tells it where both programs are (YR_SIM_EXE, YR_APP_EXE);
# every call registers one test that runs it with ARGS (a test function, to
# split one program into tests that run side by side). LABELS default to
# "e2e slow". yrdfu-sim puts itself under the umockdev preload: the test
# program needs none.
function(yr_add_e2e_test)
    cmake_parse_arguments(E "" "NAME;TARGET;TIMEOUT" "SOURCES;LIBRARIES;ARGS;LABELS" ${ARGN})
    if(E_UNPARSED_ARGUMENTS OR NOT E_NAME OR NOT E_TARGET)
        message(FATAL_ERROR "yr_add_e2e_test(${E_NAME}): give NAME and TARGET "
                            "(unknown: ${E_UNPARSED_ARGUMENTS})")
    endif()
    if(NOT TARGET ${E_TARGET})
        if(NOT E_SOURCES)
            message(FATAL_ERROR "yr_add_e2e_test(${E_NAME}): ${E_TARGET} needs SOURCES")
        endif()
        add_executable(${E_TARGET} ${E_SOURCES})
        target_link_libraries(${E_TARGET} PRIVATE yr_simrun Qt5::Core Qt5::Test
                              ${E_LIBRARIES} yr_common)
        target_compile_definitions(${E_TARGET} PRIVATE
            YR_SIM_EXE="$<TARGET_FILE:yrdfu-sim>"
            YR_APP_EXE="$<TARGET_FILE:yrhiddfu>")
        add_dependencies(${E_TARGET} yrhiddfu yrdfu-sim)
    elseif(E_SOURCES OR E_LIBRARIES)
        message(FATAL_ERROR "yr_add_e2e_test(${E_NAME}): ${E_TARGET} is already built; "
                            "give SOURCES and LIBRARIES with its first test only")
    endif()
    if(NOT E_LABELS)
        set(E_LABELS e2e slow)
    endif()
    set(timeout)
    if(E_TIMEOUT)
        set(timeout TIMEOUT ${E_TIMEOUT})
    endif()
    yr_add_test(NAME ${E_NAME} COMMAND ${E_TARGET} ${E_ARGS} LABELS ${E_LABELS} ${timeout})
endfunction()

# yr_add_vm_test(NAME <area>_<unit> TARGET <executable> [SOURCES <file>...]
#                [ARGS <arg>...] [UDEVD] [TIMEOUT <seconds>])
#
# A device lab test: a Qt Test program that runs inside the lab's virtual
# machine (tests/vmlab/vmlab.py), where yrdfu-gadget presents the simulated
# bootloaders as USB devices to the real kernel, and runs the built yrhiddfu
# among them through yr_simrun. The program knows both programs' paths
# (YR_GADGET_EXE, YR_APP_EXE) and the source tree (YR_SOURCE_DIR). Every call
# boots one machine and runs the program with ARGS there; UDEVD starts udevd
# first. TIMEOUT bounds the program; booting and powering off get two minutes
# on top. The machine's console, kernel log and the program's output stay in
# the test's folder of the build tree. Labels: vm slow.
function(yr_add_vm_test)
    cmake_parse_arguments(V "UDEVD" "NAME;TARGET;TIMEOUT" "SOURCES;ARGS" ${ARGN})
    if(V_UNPARSED_ARGUMENTS OR NOT V_NAME OR NOT V_TARGET)
        message(FATAL_ERROR "yr_add_vm_test(${V_NAME}): give NAME and TARGET "
                            "(unknown: ${V_UNPARSED_ARGUMENTS})")
    endif()
    if(NOT TARGET ${V_TARGET})
        add_executable(${V_TARGET} ${V_SOURCES})
        target_link_libraries(${V_TARGET} PRIVATE yr_simrun Qt5::Core Qt5::Test yr_common)
        target_compile_definitions(${V_TARGET} PRIVATE
            YR_GADGET_EXE="$<TARGET_FILE:yrdfu-gadget>"
            YR_APP_EXE="$<TARGET_FILE:yrhiddfu>"
            YR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
        add_dependencies(${V_TARGET} yrhiddfu yrdfu-gadget)
    elseif(V_SOURCES)
        message(FATAL_ERROR "yr_add_vm_test(${V_NAME}): ${V_TARGET} is already built")
    endif()
    if(NOT V_TIMEOUT)
        set(V_TIMEOUT 300)
    endif()
    set(lab --out ${CMAKE_CURRENT_BINARY_DIR}/${V_NAME} --timeout ${V_TIMEOUT})
    if(V_UDEVD)
        list(APPEND lab --udevd)
    endif()
    math(EXPR limit "${V_TIMEOUT} + 120")
    yr_add_test(NAME ${V_NAME}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/vmlab/vmlab.py run ${lab} --
                $<TARGET_FILE:${V_TARGET}> ${V_ARGS}
        LABELS vm slow TIMEOUT ${limit})
    # One machine at a time: each keeps a core busy under TCG, and two
    # side by side would only stretch both (the other tests still run beside).
    set_tests_properties(${V_NAME} PROPERTIES RESOURCE_LOCK vmlab)
endfunction()
