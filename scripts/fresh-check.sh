#!/usr/bin/env bash
# A newcomer's first hour on a fresh machine: makes a minimal Debian 12 root
# (debootstrap --variant=minbase, plus git) from the Debian mirror this
# machine's apt uses, clones this checkout's HEAD into it, and runs the
# README's set-up there as root: ./run.sh --version, then a short selection of
# tests (./test.sh -R REGEX). For each it reports the Debian packages it
# installed, their download size and the minutes it took; any failure fails.
#   scripts/fresh-check.sh [--rev REV] [--tests REGEX] [--cache DIR] [--keep]
#     --rev REV      check out this revision instead of HEAD (e.g. to compare)
#     --tests REGEX  the tests to run (default: a few fast ones)
#     --cache DIR    keep the bare Debian root in DIR and start from a copy of
#                    it next time (saves the three minutes of debootstrap)
#     --keep         leave the root in place afterwards (its path is printed)
# Needs root and debootstrap (apt-get install debootstrap).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
rev=HEAD
tests='^(shell_commandline|engine_packagecheck|engine_devicefinder|resources_translations)$'
cache=
keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --rev) rev=$2; shift 2 ;;
        --tests) tests=$2; shift 2 ;;
        --cache) cache=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "fresh-check: unknown option $1" >&2; exit 2 ;;
    esac
done

fail() {
    echo "fresh-check: FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and bind mounts)"
command -v debootstrap >/dev/null 2>&1 || fail "debootstrap is missing: apt-get install debootstrap"
commit=$(git -C "$src" rev-parse --verify "$rev^{commit}") || fail "no revision $rev in $src"

# The Debian entries of this machine's apt sources (deb822 and one-line
# forms), comments left out (a sources file may name the snapshot it was made
# from in one); other vendors' repositories stay out of the new root.
debian_uri='https?://[^ ]*/debian(-security)?/?'
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
             2>/dev/null | sed 's/#.*//' | grep -Eo "$debian_uri" | grep -Ev 'debian-security/?$' | head -1 || true)
[ -n "$mirror" ] || fail "no Debian mirror in /etc/apt/sources.list(.d)"

work=$(mktemp -d /var/tmp/yr-fresh.XXXXXX)
root=$work/root
mounts=()
cleanup() {
    local status=$?
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[$i]}" 2>/dev/null || true
    done
    if [ $keep -eq 1 ]; then
        echo "fresh-check: the root is kept in $root" >&2
    else
        # Only after every mount is gone: rm must not reach the host's /dev.
        if ! grep -q " $work/" /proc/mounts; then
            rm -rf "$work"
        fi
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

minutes() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }

started=$(date +%s)
if [ -n "$cache" ] && [ -d "$cache/root" ]; then
    echo "fresh-check: Debian 12 root copied from $cache/root" >&2
    cp -a "$cache/root" "$root"
else
    echo "fresh-check: debootstrap bookworm (minbase, git) from $mirror" >&2
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" \
        >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
    if [ -n "$cache" ]; then
        mkdir -p "$cache"
        rm -rf "$cache/root"
        cp -a "$root" "$cache/root"
    fi
fi
echo "fresh-check: root ready in $(minutes $(($(date +%s) - started))) min" >&2

# Sources: the Debian entries of this machine, security updates included.
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uris=$(grep -Eo 'https?://[^ ]*' "$f" | grep -v snapshot.debian.org || true)
    [ -n "$uris" ] || continue
    grep -Eqvx "$debian_uri" <<<"$uris" && continue
    cp "$f" "$root/etc/apt/sources.list.d/"
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounts+=("$root/$m")
done

git clone -q "$src" "$root/root/yrhiddfu"
git -C "$root/root/yrhiddfu" checkout -q "$commit"
echo "fresh-check: cloned ${commit:0:12}" >&2

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb bash -c "cd /root/yrhiddfu && $1"
}

# step NAME COMMAND: runs the command in the root and reports the packages it
# installed, what apt downloaded for them, and the time.
summary=()
step() {
    local name=$1 command=$2 before after start took bytes log
    log=$work/$name.log
    before=$(in_root "dpkg-query -W -f='\${Status}\n' | grep -c 'install ok installed'")
    rm -f "$root"/var/cache/apt/archives/*.deb
    start=$(date +%s)
    echo "fresh-check: $name: $command" >&2
    if ! in_root "$command" >"$log" 2>&1; then
        tail -30 "$log" >&2
        fail "$name: '$command' failed"
    fi
    took=$(($(date +%s) - start))
    after=$(in_root "dpkg-query -W -f='\${Status}\n' | grep -c 'install ok installed'")
    bytes=$(cat "$root"/var/cache/apt/archives/*.deb 2>/dev/null | wc -c)
    grep -h '^deps.sh' "$log" >&2 || true
    summary+=("$(printf '%-10s %4d packages  %6.1f MB  %5s min' "$name" $((after - before)) \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$(minutes $took)")")
    echo "${summary[-1]}"
}

# apt keeps what it downloads, so each step's download can be measured.
rm -f "$root/etc/apt/apt.conf.d/docker-clean"
step version "./run.sh --version"
tail -1 "$work/version.log"
grep -q '^YRHidDFU ' "$work/version.log" || fail "./run.sh --version printed no version"
step tests "./test.sh -R '$tests'"
grep -E 'tests passed|tests failed' "$work/tests.log" || true

echo "fresh-check: total $(minutes $(($(date +%s) - started))) min" >&2
printf '%s\n' "${summary[@]}"
