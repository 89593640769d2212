#!/usr/bin/env bash
# "cmake --install" puts exactly the files of packaging/install-manifest.txt
# under the prefix it is given, inside DESTDIR: no test program, no simulator,
# no build helper. The tree validates for AppStream, modes are right, the
# icons have their sizes, the udev rules sort before systemd's seat rules, and
# the program's permission hint names the rules file as it is installed.
. "$(dirname "$0")/lib.sh"
need cmake file appstreamcli
manifest=$src/packaging/install-manifest.txt

# installed DESTDIR PREFIX: installs the built tree, lists what lies under
# DESTDIR (paths relative to DESTDIR, sorted).
installed() {
    DESTDIR=$1 cmake --install "$bin" --prefix "$2" >"$scratch/install.log" 2>&1 \
        || { cat "$scratch/install.log" >&2; fail "cmake --install --prefix $2"; }
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
}

for prefix in /usr /opt/yrtest; do
    expected=$(sed "s|^|${prefix#/}/|" "$manifest" | sort)
    same "files installed under $prefix" "$expected" "$(installed "$scratch/dest$prefix" "$prefix")"
done

root=$scratch/dest/usr/usr
# The AppStream file against the installed tree: its desktop entry is there.
out=$(appstreamcli validate-tree --no-net "$scratch/dest/usr" 2>&1) \
    || fail "appstreamcli validate-tree:"$'\n'"$out"
check "the program is executable" [ -x "$root/bin/yrhiddfu" ]
while read -r f; do
    [ "$f" = bin/yrhiddfu ] && continue
    mode=$(stat -c %a "$root/$f")
    same "mode of $f" 644 "$mode"
done <"$manifest"

for size in 16 24 32 48 64 128 256; do
    icon=$root/share/icons/hicolor/${size}x${size}/apps/com.ferrund.YRHidDFU.png
    file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
file -b "$root/share/icons/hicolor/scalable/apps/com.ferrund.YRHidDFU.svg" | grep -qi svg \
    || fail "the scalable icon is no SVG"

rules=$(grep '^lib/udev/rules.d/' "$manifest")
name=$(basename "$rules")
first=$(printf '%s\n' "$name" 73-seat-late.rules | LC_ALL=C sort | head -1)
same "the rules sort before 73-seat-late.rules" "$name" "$first"
cmp -s "$root/$rules" "$src/resources/unix/99-ferrund-hid.rules" \
    || fail "the installed rules differ from resources/unix/99-ferrund-hid.rules"
grep -q 'TAG+="uaccess"' "$root/$rules" || fail "the rules set no uaccess tag"
grep -q 'GROUP="plugdev"' "$root/$rules" || fail "the rules set no plugdev group"

# The hint shown when a node may not be opened, and its translation, name the
# file a user copies by hand under the installed name.
grep -aq "/etc/udev/rules.d/$name" "$root/bin/yrhiddfu" \
    || fail "the program's permission hint does not name /etc/udev/rules.d/$name"
count=$(grep -c "/etc/udev/rules.d/$name" "$src/resources/translations/dfu_ru.ts")
same "source and translation of the hint name $name" 2 "$count"

finish
