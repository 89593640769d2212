#!/usr/bin/env bash
# The Debian package built from the tree: exactly the files of
# packaging/deb-contents.txt (no test program, no simulator), the control
# fields, maintainer scripts that never fail an installation, and no lintian
# error or warning. The package is made from the already built program: an
# install into a scratch folder, packed by CPack with the project's package
# settings.
#   deb.sh VERSION
. "$(dirname "$0")/lib.sh"
need cmake cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian
version=$1

stage=$scratch/stage
DESTDIR=$stage cmake --install "$bin" --prefix /usr --strip >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log" >&2; fail "cmake --install"; finish; }
cpack --config "$bin/CPackConfig.cmake" -B "$scratch/cpack" \
    -D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=$stage;/" \
    -D "CPACK_OUTPUT_FILE_PREFIX=$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack"; finish; }
deb=$scratch/out/yrhiddfu_${version}_amd64.deb
[ -f "$deb" ] || { ls -R "$scratch/out" >&2; fail "no $deb"; finish; }

field() { dpkg-deb --field "$deb" "$1"; }
same "Package" yrhiddfu "$(field Package)"
same "Version" "$version" "$(field Version)"
same "Section" electronics "$(field Section)"
same "Architecture" amd64 "$(field Architecture)"
depends=$(field Depends)
check "Depends is not empty" [ -n "$depends" ]
for lib in libqt5widgets5 libqt5serialport5 libhidapi-hidraw0 libusb-1.0-0; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
check "Maintainer is set" [ -n "$(field Maintainer)" ]

contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
same "package contents" "$(sort "$src/packaging/deb-contents.txt")" "$contents"
modes=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
grep -v '^-rw-r--r-- root/root ' <<<"$modes" | grep -v '^-rwxr-xr-x root/root ./usr/bin/yrhiddfu$' \
    | grep . && fail "files with unexpected modes or owners"

# The changelog's newest entry is this version, in Debian's format.
mkdir -p "$scratch/unpacked"
dpkg-deb --extract "$deb" "$scratch/unpacked"
changelog=$scratch/unpacked/usr/share/doc/yrhiddfu/changelog.gz
same "changelog's newest version" "yrhiddfu ($version)" \
    "$(zcat "$changelog" | head -1 | grep -o '^yrhiddfu ([^)]*)')"
zcat "$changelog" >"$scratch/changelog"
same "dpkg-parsechangelog" "$version" "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)"

# Maintainer scripts: present, executable, and harmless where udev is absent
# or fails (a chroot, a container).
control=$scratch/control
dpkg-deb --control "$deb" "$control"
for script in postinst postrm; do
    check "$script is executable" [ -x "$control/$script" ]
done
# Each script also runs as if udev were running (its /run/udev check pointed
# at a folder that exists), with a udevadm that fails and records its calls.
mkdir -p "$scratch/nobin" "$scratch/badbin" "$scratch/run-udev"
printf '#!/bin/sh\necho "$*" >>"%s/udevadm.calls"\nexit 1\n' "$scratch" >"$scratch/badbin/udevadm"
chmod +x "$scratch/badbin/udevadm"
for script in postinst postrm; do
    grep -q '\[ -d /run/udev \]' "$control/$script" || fail "$script does not check /run/udev"
    sed "s|/run/udev|$scratch/run-udev|g" "$control/$script" >"$scratch/$script.running"
done
for path in "$scratch/nobin" "$scratch/badbin:/usr/bin:/bin"; do
    for run in "postinst configure" "postrm remove" "postrm purge" "postrm upgrade"; do
        # shellcheck disable=SC2086 # the script's name and its argument
        set -- $run
        for variant in "$control/$1" "$scratch/$1.running"; do
            PATH=$path /bin/sh "$variant" "$2" >/dev/null 2>&1
            same "$variant $2 with PATH=$path" 0 "$?"
        done
    done
done
# With udev running, configure, remove and purge reload the rules and
# re-trigger the nodes (each even though udevadm failed before); an upgrade's
# old postrm leaves that to the new postinst.
expected='control --reload
trigger --subsystem-match=hidraw --subsystem-match=usb'
expected=$(for _ in 1 2 3; do echo "$expected"; done)
same "udevadm calls" "$expected" "$(cat "$scratch/udevadm.calls" 2>/dev/null)"

# Lintian: informational notes are fine, errors and warnings are not.
report=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
if grep -q '^[EW]:' <<<"$report"; then
    fail "lintian:"$'\n'"$report"
fi

finish
