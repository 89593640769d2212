# lrelease and lupdate as the imported targets Qt5::lrelease and Qt5::lupdate.
# Qt's CMake package for them comes with qttools5-dev, which drags in the help
# viewer and the documentation generator; the two programs need only QtCore.
# Without that package they are taken from an installed qttools5-dev-tools
# (/usr/lib/qt5/bin) or from the copy scripts/deps.sh unpacks into .deps/qttools.
# /usr/bin/lrelease is qtchooser's launcher and runs nothing without the real
# program, so it is not searched.
find_package(Qt5LinguistTools 5.15 QUIET)
foreach(tool lrelease lupdate)
    if(TARGET Qt5::${tool})
        continue()
    endif()
    string(TOUPPER ${tool} var)
    find_program(YR_${var} ${tool}
        PATHS /usr/lib/qt5/bin ${CMAKE_SOURCE_DIR}/.deps/qttools/usr/lib/qt5/bin
        NO_DEFAULT_PATH)
    if(NOT YR_${var})
        message(FATAL_ERROR "${tool} (Qt 5) is missing: run scripts/deps.sh run, "
                            "or set YR_${var} to the program")
    endif()
    add_executable(Qt5::${tool} IMPORTED)
    set_target_properties(Qt5::${tool} PROPERTIES IMPORTED_LOCATION ${YR_${var}})
endforeach()
