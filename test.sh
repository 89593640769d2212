#!/usr/bin/env bash
# Builds YRHidDFU with its tests in build/ and runs the whole suite with CTest.
#   ./test.sh             the normal build
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   ./test.sh --tsan      ThreadSanitizer, in build-tsan/: only the engine and
#                         transport tests, where the worker threads run
set -eu
cd "$(dirname "$0")"
scripts/deps.sh test
dir=build; extra=(); only=
case "${1:-}" in
    --sanitize)
        dir=build-asan; extra=(-DYR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    --tsan)
        dir=build-tsan; extra=(-DYR_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
        only='^(engine|hid|serial)_' ;;
    *)
        extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
esac
cmake -S . -B "$dir" -DYR_BUILD_TESTS=ON "${extra[@]}" >/dev/null
if [ -z "$only" ]; then
    cmake --build "$dir" -j"$(nproc)"
    cd "$dir"
    ctest --output-on-failure -j"$(nproc)"
else
    # Build just the test programs the selection runs (and the device shim).
    targets=$(cd "$dir" && ctest -N -V -R "$only" | grep -o '/bin/tst_[a-z0-9_]*' | sort -u \
              | sed 's|^/bin/||')
    cmake --build "$dir" -j"$(nproc)" --target yr_fstat_preload $targets
    cd "$dir"
    ctest --output-on-failure -j"$(nproc)" -R "$only"
fi
