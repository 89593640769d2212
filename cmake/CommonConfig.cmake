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
# targets themselves link libFuzzer's main (see tests/fuzz).
if(YR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "YR_FUZZ needs clang: CC=clang CXX=clang++ cmake -DYR_FUZZ=ON ...")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
