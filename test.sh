#!/usr/bin/env bash
# Builds YRHidDFU with its tests in build/ and runs the whole suite with CTest.
#   ./test.sh             the normal build
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   ./test.sh --tsan      ThreadSanitizer, in build-tsan/: only the tests where
#                         threads run: the engine and transports (the workers),
#                         the status of --all and station runs, the records
#                         sender (with Qt's own event dispatcher, see
#                         cmake/YrTesting.cmake and tests/tsan.supp)
#   ./test.sh -R REGEX    only the tests whose names match (ctest -R), building
#                         just what they run; combines with the two above
set -eu
cd "$(dirname "$0")"
dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo); only=
while [ $# -gt 0 ]; do
    case $1 in
        --sanitize)
            dir=build-asan; extra=(-DYR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
        --tsan)
            dir=build-tsan; extra=(-DYR_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
            only=${only:-'^(engine|hid|serial)_|^app_(allrun|watchrun)$|^records_sender$'} ;;
        -R)
            [ $# -ge 2 ] || { echo "test.sh: -R needs a regular expression" >&2; exit 2; }
            only=$2; shift ;;
        *)
            echo "test.sh: unknown option $1 (--sanitize, --tsan, -R REGEX)" >&2; exit 2 ;;
    esac
    shift
done
scripts/deps.sh test
cmake -S . -B "$dir" -DYR_BUILD_TESTS=ON "${extra[@]}" >/dev/null
if [ -z "$only" ]; then
    cmake --build "$dir" -j"$(nproc)"
    cd "$dir"
    ctest --output-on-failure -j"$(nproc)"
else
    # Build just the programs the selection runs (and the device shim).
    bindir=$(cd "$dir" && pwd)/bin
    targets=$(cd "$dir" && ctest -N -V -R "$only" | grep -o "$bindir/[A-Za-z0-9_-]*" | sort -u \
              | sed "s|^$bindir/||")
    [ -n "$targets" ] || [ -n "$(cd "$dir" && ctest -N -R "$only" | grep 'Test *#')" ] \
        || { echo "test.sh: no test matches $only" >&2; exit 2; }
    cmake --build "$dir" -j"$(nproc)" --target yr_fstat_preload $targets
    cd "$dir"
    ctest --output-on-failure -j"$(nproc)" -R "$only"
fi
