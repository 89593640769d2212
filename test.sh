#!/usr/bin/env bash
# Builds YRHidDFU with its tests in build/ and runs the whole suite with CTest.
#   ./test.sh             the normal build
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
set -eu
cd "$(dirname "$0")"
scripts/deps.sh test
dir=build; extra=()
if [ "${1:-}" = "--sanitize" ]; then
    dir=build-asan; extra=(-DYR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
    extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$dir" -DYR_BUILD_TESTS=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cd "$dir"
ctest --output-on-failure -j"$(nproc)"
