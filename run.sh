#!/usr/bin/env bash
# Builds YRHidDFU in build/ and starts it with the given options.
#   ./run.sh [options]        the application, e.g. ./run.sh --type boot1
#   ./run.sh --demo           the application among simulated devices
set -eu
cd "$(dirname "$0")"
demo=0
if [ "${1:-}" = "--demo" ]; then demo=1; shift; fi
if [ $demo -eq 1 ]; then
    scripts/deps.sh demo
    tests_opt=ON
else
    scripts/deps.sh run
    # Keep an existing test-enabled build as it is; a fresh one builds the product only.
    tests_opt=$(grep -s '^YR_BUILD_TESTS:BOOL=' build/CMakeCache.txt | cut -d= -f2 || true)
    tests_opt=${tests_opt:-OFF}
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYR_BUILD_TESTS=$tests_opt >/dev/null
cmake --build build -j"$(nproc)"
if [ $demo -eq 1 ]; then
    exec scripts/demo.sh "$@"
fi
exec build/bin/yrhiddfu "$@"
