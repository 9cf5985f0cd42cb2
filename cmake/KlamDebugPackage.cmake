# Run by CPack once the packages are built: repacks the -dbgsym package, whose md5sums CPack writes
# with the staging folder's absolute paths and which has no copyright file. The md5sums are written
# again with the package's own paths, and the documentation folder links to the main package's (which
# the debug package depends on, at the same version), as Debian's own debug packages do.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.ddeb$")
        continue()
    endif()

    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

    string(TOLOWER "${CPACK_PACKAGE_NAME}" mainPackage)
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${mainPackage}" "${tree}/usr/share/doc/${mainPackage}-dbgsym" SYMBOLIC)

    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK "${tree}/${file}")
            file(MD5 "${tree}/${file}" sum)
            string(APPEND md5sums "${sum}  ${file}\n")
        endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")

    # Compressed as CPack compresses its packages.
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z6 -b "${tree}" "${package}" OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
