#!/usr/bin/env bash
# The manual page formats without warnings and documents what the program
# has: every option of --help (and the hidden --accept), every exit status,
# the environment it reads and the installed rules file.
#   manpage.sh PROGRAM
. "$(dirname "$0")/lib.sh"
need groff man
app=$1

page=$gen/yrhiddfu.1
check "man page generated" [ -f "$page" ]
out=$(groff -man -ww -z "$page" 2>&1)
same "groff warnings" "" "$out"
out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
same "man warnings" "" "$out"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)

# Long options as --help lists them, plus the one it keeps hidden.
options=$("$app" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
check "--help lists options" [ "$(wc -l <<<"$options")" -ge 10 ]
for option in $options --accept; do
    grep -q -- "$option\b" <<<"$text" || fail "$option is not documented"
done

section() {
    awk -v s="$1" '/^[A-Z][A-Z ]+$/ { on = ($0 == s); next } on' <<<"$text"
}
exits=$(section "EXIT STATUS" | sed -n 's/^ \{1,\}\([0-9]\{1,\}\) .*/\1/p' | tr '\n' ' ')
same "exit statuses" "0 1 2 3 4 " "$exits"
for variable in DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM APPIMAGE; do
    section ENVIRONMENT | grep -qw "$variable" || fail "ENVIRONMENT lacks $variable"
done
rules=$(grep '^lib/udev/rules.d/' "$src/packaging/install-manifest.txt")
section FILES | grep -q "/usr/$rules" || fail "FILES lacks /usr/$rules"
for name in EXAMPLES "SEE ALSO" SYNOPSIS; do
    [ -n "$(section "$name")" ] || fail "no $name section"
done

finish
