# Shared by the packaging checks: failure reporting, a scratch directory and
# the paths of the tree under test (YR_SOURCE_DIR and YR_BINARY_DIR come from
# the test registration).
# shellcheck shell=bash disable=SC2034
set -u
src=${YR_SOURCE_DIR:?YR_SOURCE_DIR not set}
bin=${YR_BINARY_DIR:?YR_BINARY_DIR not set}
gen=$bin/packaging/gen
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check DESCRIPTION COMMAND...: runs the command, counts a failure when it fails.
check() {
    local what=$1
    shift
    if ! "$@"; then
        fail "$what"
    fi
}

# same DESCRIPTION EXPECTED ACTUAL
same() {
    if [ "$2" != "$3" ]; then
        fail "$1: expected [$2], got [$3]"
    fi
}

need() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "FAIL: $tool is missing: run scripts/deps.sh test" >&2
            exit 1
        fi
    done
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/yrpkg.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}
