# One interface target carries the warning level, the Qt strictness defines and
# the sanitizer flags for every target of the project.
add_library(yr_common INTERFACE)
target_compile_options(yr_common INTERFACE -Wall -Wextra)
target_compile_definitions(yr_common INTERFACE
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH)

if(YR_SANITIZE)
    set(YR_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_compile_options(${YR_SAN_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds (clang): everything is instrumented for coverage; the fuzz
# targets themselves link libFuzzer's main (see tests/fuzz). -O1 keeps the
# runs fast, -g gives findings their source lines.
if(YR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "YR_FUZZ needs clang: CC=clang CXX=clang++ cmake -DYR_FUZZ=ON ...")
    endif()
    # A UBSan finding stops the run like a memory error does: reported and
    # carried on, it would leave the fuzzer exiting 0.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=all -g -O1)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer builds (./test.sh --tsan). It cannot be combined with
# AddressSanitizer, and Qt itself is not instrumented: tests/tsan.supp names
# the toolkit internals it cannot see into.
if(YR_TSAN)
    if(YR_SANITIZE OR YR_FUZZ)
        message(FATAL_ERROR "YR_TSAN cannot be combined with YR_SANITIZE or YR_FUZZ")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
