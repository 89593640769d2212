#!/usr/bin/env bash
# Runs one test program in isolation:
#   run-test.sh plain|device TIMEOUT PROGRAM [ARGS...]
# - a temporary HOME and XDG directories, removed afterwards, so settings and
#   the application data directory never leak between tests or into the user's;
# - the offscreen platform;
# - a hard time-out that kills (a process stuck on an emulated node under the
#   umockdev preload blocks every signal but SIGKILL);
# - "device": under the umockdev preload plus our shim (fstat on emulated
#   nodes, per-testbed serial lock files). The shim comes first: the umockdev
#   preload calls libc directly, so only a library in front of it sees the
#   lock-file paths. A device test whose preload cannot be loaded fails at
#   once (status 1) instead of running against the machine's real devices.
set -u
mode=$1; limit=$2; shift 2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/yrtest.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime"
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# Sanitizer builds: the umockdev preload is loaded before the ASan runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0:detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ "$mode" = device ]; then
    preload=libumockdev-preload.so.0
    # The loader only warns about a preload it cannot find and runs the
    # program anyway, which would then see the machine's real /dev and /sys:
    # a device test without its preload fails here instead.
    probe=$(LD_PRELOAD=$preload /bin/true 2>&1)
    if [ -n "$probe" ]; then
        echo "run-test.sh: device test without the umockdev preload: $probe" >&2
        echo "run-test.sh: install umockdev (scripts/deps.sh test)" >&2
        exit 1
    fi
    if [ -n "${YR_FSTAT_PRELOAD:-}" ]; then
        if [ ! -f "$YR_FSTAT_PRELOAD" ]; then
            echo "run-test.sh: device test without its fstat shim: $YR_FSTAT_PRELOAD is not built" >&2
            exit 1
        fi
        preload="$YR_FSTAT_PRELOAD:$preload"
    fi
    timeout -s KILL "$limit" env LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
else
    timeout -s KILL "$limit" "$@"
fi
rc=$?
[ $rc -eq 137 ] && echo "run-test.sh: killed after ${limit}s" >&2
exit $rc
