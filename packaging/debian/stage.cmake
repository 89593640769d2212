# CPack pre-build script of the Debian package: runs on the staged files before
# they are packed. Adds the package's documentation (copyright, compressed
# changelog) and compresses the manual pages, which a plain install leaves
# uncompressed. Lintian needs no overrides at present: should it ever, put
# them in debian/yrhiddfu.lintian-overrides, each with its reason, and copy
# them here to share/lintian/overrides/yrhiddfu.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/bin")
    message(FATAL_ERROR "stage.cmake: no staged files under ${root}")
endif()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
configure_file("${CPACK_YR_DEBIAN_COPYRIGHT}" "${doc}/copyright" COPYONLY)
execute_process(COMMAND gzip -9nc "${CPACK_YR_DEBIAN_CHANGELOG}"
                OUTPUT_FILE "${doc}/changelog.gz" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "stage.cmake: gzip of the changelog failed")
endif()

file(GLOB_RECURSE pages "${root}/share/man/*.[0-9]")
foreach(page ${pages})
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "stage.cmake: gzip of ${page} failed")
    endif()
endforeach()

file(GLOB_RECURSE staged "${root}/share/*")
foreach(f ${staged})
    file(CHMOD "${f}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
