#!/usr/bin/env bash
# Runs the leak probe in each mode under LeakSanitizer (LSAN_OPTIONS comes from
# the test environment and names tests/lsan.supp) and checks the outcome:
#   expect-leak.sh PROBE
# "none" must exit 0 without a report; "slot", "event" and "thread" must fail
# with a report of the 222-byte block whose stack names the probe's function.
# A suppression that hides a leak made in our own code fails this test.
set -u
probe=$1
failed=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$probe" none >"$out" 2>&1
rc=$?
if [ $rc -ne 0 ] || grep -q "LeakSanitizer" "$out"; then
    echo "FAIL none: status $rc; the toolkit's own leaks are not all suppressed:" >&2
    cat "$out" >&2
    failed=1
else
    echo "PASS none: no leak reported"
fi

for mode in slot:LeakProbe::leakInSlot event:LeakProbe::timerEvent \
            thread:LeakProbe::leakOnWorker; do
    name=${mode%%:*}; frame=${mode#*:}
    "$probe" "$name" >"$out" 2>&1
    rc=$?
    if [ $rc -ne 0 ] && grep -q "ERROR: LeakSanitizer: detected memory leaks" "$out" \
        && grep -q "Direct leak of 222 byte(s)" "$out" && grep -q "in $frame" "$out"; then
        echo "PASS $name: the 222-byte leak in $frame is reported"
    else
        echo "FAIL $name: status $rc; no report of the 222-byte leak in $frame:" >&2
        cat "$out" >&2
        failed=1
    fi
done
exit $failed
