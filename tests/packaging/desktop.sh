#!/usr/bin/env bash
# The desktop entry validates and names what the install provides (program,
# icon, MIME type), and the MIME type recognises packages by name and by the
# magic number of their header.
. "$(dirname "$0")/lib.sh"
need desktop-file-validate update-mime-database gio

desktop=$src/packaging/com.ferrund.YRHidDFU.desktop
mime=$src/packaging/com.ferrund.YRHidDFU.xml

out=$(desktop-file-validate "$desktop" 2>&1)
same "desktop-file-validate" "" "$out"

key() { sed -n "s/^$1=//p" "$desktop"; }
same "Exec" "yrhiddfu %f" "$(key Exec)"
same "Icon" "com.ferrund.YRHidDFU" "$(key Icon)"
same "Terminal" "false" "$(key Terminal)"
same "Categories" "Development;Electronics;" "$(key Categories)"
type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$mime")
same "MimeType is the type the MIME package defines" "$type;" "$(key MimeType)"
# The Exec program and the icon are what the install puts in place.
check "the program is installed as bin/yrhiddfu" \
    grep -qx "bin/yrhiddfu" "$src/packaging/install-manifest.txt"
check "the icon is installed in the scalable size" \
    grep -qx "share/icons/hicolor/scalable/apps/$(key Icon).svg" \
    "$src/packaging/install-manifest.txt"

# Recognition through shared-mime-info, as a file manager sees it.
data=$scratch/share
mkdir -p "$data/mime/packages"
cp "$mime" "$data/mime/packages/"
update-mime-database "$data/mime" >/dev/null 2>&1 || fail "update-mime-database"
header=$'\xf0\x10\x42\x42\x2a\x00\x00\x00\x00\x00\x00\x00'
printf '%s' "${header}image" >"$scratch/firmware.bin"
printf '\x42\x42\x10\xf0\x2a\x00\x00\x00\x00\x00\x00\x00image' >"$scratch/swapped.bin"
printf 'plain text\n' >"$scratch/notes.txt"
printf '%s' "${header}image" >"$scratch/fw.dfu"
detected() {
    XDG_DATA_HOME=$scratch/none XDG_DATA_DIRS=$data \
        gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/.*content-type: //p'
}
while read -r file expected; do
    same "type of $file" "$expected" "$(detected "$scratch/$file")"
done <<LIST
fw.dfu $type
firmware.bin $type
swapped.bin application/octet-stream
LIST
check "notes.txt is not a package" [ "$(detected "$scratch/notes.txt")" != "$type" ]

finish
