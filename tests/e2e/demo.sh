#!/usr/bin/env bash
# The demo as the README tells a newcomer to try it, on a machine without a
# display: the unattended flash (status 0, the final line, the devices' dump
# in a folder of the run's own, linked as the latest) and --list; a second
# run keeps the first one's dump; the window without a display says what is
# needed and starts nothing.
#   demo.sh BUILD_DIR
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
demo=$(mktemp -d "${TMPDIR:-/tmp}/yrdemo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
export YR_BUILD_DIR=$build YR_DEMO_DIR=$demo
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# demo ARGS...: runs scripts/demo.sh; sets status, out and err.
demo() {
    out=$(timeout -s KILL 120 "$src/scripts/demo.sh" "$@" 2>"$demo/err")
    status=$?
    err=$(cat "$demo/err")
}

# The README's words: ./run.sh --demo --type boot1 --file build/demo/demo-firmware.dfu --accept
runs=()
for attempt in 1 2; do
    demo --type boot1 --file "$demo/demo-firmware.dfu" --accept
    [ $status -eq 0 ] || fail "run $attempt: status $status: $err"
    last=$(printf '%s\n' "$out" | tail -1)
    [[ $last =~ ^Flashed\ 24576\ bytes\ into\ WDG\ DFU\ \(serial\ WDG0001\)\ in\ [0-9.]+\ s\;\ firmware\ launched$ ]] \
        || fail "run $attempt: final line [$last]"
    link=$(readlink "$demo/dump") || fail "run $attempt: $demo/dump is no link"
    [[ $link =~ ^runs/[0-9]{8}-[0-9]{6}(-[0-9]+)?/dump$ ]] || fail "run $attempt: dump links to [$link]"
    [ -n "$(ls -A "$demo/$link" 2>/dev/null)" ] || fail "run $attempt: $demo/$link is empty"
    grep -rqs . "$demo/$link" || fail "run $attempt: nothing dumped in $demo/$link"
    runs+=("$link")
done
[ "${runs[0]}" != "${runs[1]}" ] || fail "both runs dumped into ${runs[0]}"
[ -n "$(ls -A "$demo/${runs[0]}" 2>/dev/null)" ] || fail "the second run removed the first one's dump"

demo --list
[ $status -eq 0 ] || fail "--list: status $status: $err"
for device in "WDG DFU" "UPY DFU" ttyUSB0; do
    grep -qF "$device" <<<"$out" || fail "--list does not show $device: $out"
done

# The window needs a display: no display, no hang, a status and the way out.
demo --type boot1
[ $status -eq 2 ] || fail "window without a display: status $status"
grep -qF -- "--accept" <<<"$err" && grep -qF "xvfb-run" <<<"$err" \
    || fail "window without a display: [$err]"

[ $failed -eq 0 ] && echo "PASS"
exit $failed
