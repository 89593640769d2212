#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each from its
# seeds for a while; any finding fails the run.
#   scripts/fuzz.sh [seconds]     seconds per target, 30 by default
#
# Each target starts from tests/fuzz/corpus/<target>/ (never written to: new
# inputs go to build-fuzz/fuzz-corpus/<target>/) with tests/fuzz/<target>.dict
# when there is one. A crash, a broken property (abort), a sanitizer report, a
# leak, an input that runs longer than 10 s or an out-of-memory ends that
# target with a non-zero status; the input is kept in build-fuzz/findings/.
# Targets run side by side, one per processor.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
case $seconds in
    '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac

scripts/deps.sh extra
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DYR_FUZZ=ON -DYR_BUILD_TESTS=ON >/dev/null

targets=$(sed -n 's/^yr_add_fuzzer(\([a-z0-9_]*\) .*/\1/p' tests/fuzz/*.cmake | sort)
for t in $targets; do
    if [ -z "$(ls -A "tests/fuzz/corpus/$t" 2>/dev/null)" ]; then
        echo "fuzz: target $t has no seeds in tests/fuzz/corpus/$t/" >&2
        exit 1
    fi
done
cmake --build "$dir" -j"$(nproc)" --target $(printf 'fuzz_%s ' $targets)

logs=$dir/fuzz-logs
rm -rf "$logs" "$dir/findings"
mkdir -p "$logs" "$dir/findings"
# Leak stacks unwound in full (the toolkit has no frame pointers) and deep
# (its JSON parser recurses), so that tests/lsan.supp's toolkit functions are
# found in them; it costs speed, not findings.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:fast_unwind_on_malloc=0:malloc_context_size=255"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
    local t=$1 dict=()
    mkdir -p "$dir/fuzz-corpus/$t"
    [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
    "$dir/bin/fuzz_$t" "$dir/fuzz-corpus/$t" "tests/fuzz/corpus/$t" "${dict[@]}" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/$t-" >"$logs/$t.log" 2>&1
    echo $? >"$logs/$t.status"
}

for t in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
        wait -n || true
    done
    run "$t" &
done
wait

failed=0
for t in $targets; do
    status=$(cat "$logs/$t.status" 2>/dev/null || echo "?")
    # libFuzzer's last status line: executions, coverage, features, corpus.
    last=$(grep -E '^#[0-9]+' "$logs/$t.log" | tail -1 || true)
    if [ "$status" = 0 ]; then
        printf 'fuzz_%-18s ok     %s\n' "$t" "$last"
    else
        printf 'fuzz_%-18s FAILED (status %s); log: %s\n' "$t" "$status" "$logs/$t.log"
        tail -n 60 "$logs/$t.log" | sed 's/^/    /'
        failed=1
    fi
done
if [ -n "$(ls -A "$dir/findings")" ]; then
    echo "fuzz: findings kept in $dir/findings/:" >&2
    ls "$dir/findings" >&2
    failed=1
fi
exit $failed
