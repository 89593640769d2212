#!/usr/bin/env bash
# The bash completion parses, offers every option of --help (and the hidden
# --accept), the catalogue's bootloader types after --type, serial ports after
# --device, and packages and folders after --file.
#   completion.sh PROGRAM
. "$(dirname "$0")/lib.sh"
app=$1

script=$gen/yrhiddfu
check "completion generated" [ -f "$script" ]
check "bash -n" bash -n "$script"

# The built-in catalogue's types, the member names of its "devices" object.
cat >"$scratch/types.cmake" <<'CMAKE'
file(READ "${catalogue}" json)
string(JSON count LENGTH "${json}" devices)
math(EXPR last "${count} - 1")
set(types)
foreach(i RANGE ${last})
    string(JSON type MEMBER "${json}" devices ${i})
    list(APPEND types ${type})
endforeach()
list(SORT types)
list(JOIN types " " types)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${types}")
CMAKE
types=$(cmake -Dcatalogue="$src/resources/data/variables.json" -P "$scratch/types.cmake")
check "the catalogue has types" [ -n "$types" ]

mkdir -p "$scratch/files/firmware" "$scratch/files/other"
touch "$scratch/files/fw.dfu" "$scratch/files/fw2.dfu" "$scratch/files/notes.txt"

# complete WORD...: the candidates for the last word, sorted, on one line.
# Runs in a clean bash with a stub "complete" (what bash-completion would do
# with the function is not under test, the function is).
complete_words() {
    (cd "$scratch/files" && bash --norc --noprofile -c '
        complete() { :; }
        compopt() { :; }
        . "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _yrhiddfu
        printf "%s\n" "${COMPREPLY[@]}" | sed "/^\$/d" | sort | tr "\n" " "
    ' _ "$script" "$@")
}

same "--type" "$types " "$(complete_words yrhiddfu --type '')"
same "-t b" "$types " "$(complete_words yrhiddfu -t b)"
same "--type=" "$types " "$(complete_words yrhiddfu --type = '')"
same "--type boot9" "" "$(complete_words yrhiddfu --type boot9)"
same "--file" "firmware fw.dfu fw2.dfu other " "$(complete_words yrhiddfu --file '')"
same "-f fw" "fw.dfu fw2.dfu " "$(complete_words yrhiddfu -f fw)"
same "--lis" "--list " "$(complete_words yrhiddfu --lis)"
same "a plain word" "" "$(complete_words yrhiddfu fw)"

# Every option of the program, and nothing it does not have.
options=$("$app" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p')
offered=$(complete_words yrhiddfu --)
check "-- offers --list" grep -qw -- --list <<<"$offered"
# shellcheck disable=SC2086 # one option per word
expected=$(printf '%s\n' $options --accept | sort | tr '\n' ' ')
same "-- offers exactly the program's options" "$expected" "$offered"

# Serial ports: the names --device takes, without /dev/.
ports=$(for p in /dev/tty*; do [ -c "$p" ] && echo "${p#/dev/}"; done | sort | tr '\n' ' ')
same "--device" "$ports" "$(complete_words yrhiddfu --device '')"
# shellcheck disable=SC2016 # expanded by the inner shell
check "--device offers no /dev/ paths" bash -c '! grep -q /dev/ <<<"$1"' _ \
    "$(complete_words yrhiddfu --device '')"

# With the real bash-completion loaded, the script registers its function.
framework=/usr/share/bash-completion/bash_completion
if [ -f "$framework" ]; then
    registered=$(bash --norc --noprofile -i -c ". '$framework'; . '$script'; complete -p yrhiddfu" \
        2>/dev/null)
    same "registration" "complete -F _yrhiddfu yrhiddfu" "$registered"
else
    fail "$framework is missing: run scripts/deps.sh test"
fi

finish
