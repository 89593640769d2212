# Turns the icon font package's SCSS code-point map ("name": hex,) into the
# plain table the application reads: one "name hex" entry per line.
file(STRINGS ${INPUT} lines REGEX "^[ \t]*\"[^\"]+\"[ \t]*:[ \t]*[0-9a-fA-F]+,?[ \t]*$")
set(out "")
foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*\"([^\"]+)\"[ \t]*:[ \t]*([0-9a-fA-F]+).*$" "\\1 \\2" entry "${line}")
    string(APPEND out "${entry}\n")
endforeach()
file(WRITE ${OUTPUT} "${out}")
