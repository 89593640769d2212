#!/usr/bin/env bash
# Installs the built Debian package on this machine, checks that it works as
# installed, removes it again and checks that nothing of it is left. Meant for
# a throw-away CI machine or container: it changes the system's packages, so
# it runs only as root and only when CI is set or --yes is given.
#   scripts/package-smoke.sh [--yes] [build/yrhiddfu_<version>_amd64.deb]
set -eu
cd "$(dirname "$0")/.."

yes=0
deb=
for arg in "$@"; do
    case $arg in
    --yes) yes=1 ;;
    *) deb=$arg ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "package-smoke.sh: must run as root (it installs and removes a package)" >&2
    exit 2
fi
if [ -z "${CI:-}" ] && [ $yes -eq 0 ]; then
    echo "package-smoke.sh: this installs and removes yrhiddfu on this machine;" \
         "run it in CI (CI set) or confirm with --yes" >&2
    exit 2
fi
if [ -z "$deb" ]; then
    debs=(build/yrhiddfu_*_amd64.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        echo "package-smoke.sh: need exactly one build/yrhiddfu_*_amd64.deb (./package.sh)" >&2
        exit 2
    fi
    deb=${debs[0]}
fi
if dpkg-query -W -f='${Status}' yrhiddfu 2>/dev/null | grep -q 'install ok installed'; then
    echo "package-smoke.sh: yrhiddfu is installed already; remove it first" >&2
    exit 2
fi

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
version=$(dpkg-deb --field "$deb" Version)
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

echo "Installing $deb"
if ! dpkg -i "$deb"; then
    # Missing libraries: let apt bring them in and finish the configuration.
    DEBIAN_FRONTEND=noninteractive apt-get -f install -y -q
fi
dpkg-query -W -f='${Status}' yrhiddfu | grep -q 'install ok installed' || fail "not installed"

out=$(QT_QPA_PLATFORM=offscreen yrhiddfu --version 2>&1) || fail "yrhiddfu --version failed: $out"
grep -q "$version" <<<"$out" || fail "yrhiddfu --version says \"$out\", not $version"
[ "$(command -v yrhiddfu)" = /usr/bin/yrhiddfu ] || fail "yrhiddfu is not /usr/bin/yrhiddfu"
page=$(man -w yrhiddfu 2>&1) || fail "man -w yrhiddfu: $page"
rules=
for dir in /usr/lib/udev/rules.d /lib/udev/rules.d; do
    if [ -f "$dir/70-yrhiddfu.rules" ]; then rules=$dir/70-yrhiddfu.rules; fi
done
[ -n "$rules" ] || fail "no 70-yrhiddfu.rules in /usr/lib/udev/rules.d or /lib/udev/rules.d"
while read -r f; do
    if [ ! -e "$f" ]; then fail "$f is missing after the installation"; fi
done <<<"$files"

echo "Removing yrhiddfu"
dpkg --purge yrhiddfu || fail "dpkg --purge yrhiddfu failed"
while read -r f; do
    if [ -e "$f" ]; then fail "$f is left after the removal"; fi
done <<<"$files"
if dpkg-query -W -f='${Status}' yrhiddfu 2>/dev/null | grep -q 'install ok installed'; then
    fail "dpkg still lists yrhiddfu as installed"
fi

if [ $failed -ne 0 ]; then
    echo "package-smoke.sh: FAILED" >&2
    exit 1
fi
echo "package-smoke.sh: $deb installs, runs and removes cleanly"
