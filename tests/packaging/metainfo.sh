#!/usr/bin/env bash
# The AppStream description validates without warnings, carries the project's
# version as its newest release, and agrees with the rest of the install: the
# desktop entry it launches, the program, the MIME type, and the USB ids the
# udev rules cover.
#   metainfo.sh VERSION
. "$(dirname "$0")/lib.sh"
need appstreamcli xmllint
version=$1

meta=$gen/com.ferrund.YRHidDFU.metainfo.xml
check "metainfo generated" [ -f "$meta" ]
out=$(appstreamcli validate --no-net "$meta" 2>&1)
rc=$?
same "appstreamcli exit status" 0 "$rc"
if grep -q '^[EW]:' <<<"$out"; then
    fail "appstreamcli reports errors or warnings:"$'\n'"$out"
fi
check "no unreplaced placeholder" bash -c "! grep -q '@' '$meta'"

xp() { xmllint --xpath "$1" "$meta" 2>/dev/null; }
same "id" "com.ferrund.YRHidDFU" "$(xp 'string(/component/id)')"
same "newest release" "$version" "$(xp 'string(/component/releases/release[1]/@version)')"
same "content rating" "oars-1.1" "$(xp 'string(/component/content_rating/@type)')"
same "launchable" "com.ferrund.YRHidDFU.desktop" "$(xp 'string(/component/launchable)')"
check "the launchable desktop entry exists" \
    [ -f "$src/packaging/$(xp 'string(/component/launchable)')" ]
same "binary" "yrhiddfu" "$(xp 'string(/component/provides/binary)')"
mimetype=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' \
    "$src/packaging/com.ferrund.YRHidDFU.xml")
same "media type" "$mimetype" "$(xp 'string(/component/provides/mediatype)')"

# One modalias per product id of the rules, and no other.
rules=$src/resources/unix/99-ferrund-hid.rules
from_rules=$(grep -v '^#' "$rules" \
    | sed -n 's/.*idVendor}=="\([0-9a-fA-F]*\)".*idProduct}=="\([0-9a-fA-F]*\)".*/\1 \2/p' \
    | while read -r vendor product; do printf 'usb:v%sp%sd*\n' "${vendor^^}" "${product^^}"; done \
    | sort -u)
from_meta=$(xmllint --xpath '/component/provides/modalias/text()' "$meta" 2>/dev/null \
    | tr ' ' '\n' | sed '/^$/d' | sort -u)
check "the rules name product ids" [ -n "$from_rules" ]
same "modaliases = the ids of the udev rules" "$from_rules" "$from_meta"

finish
