# Run by cpack once it has packed (CPACK_POST_BUILD_SCRIPTS): packs the Debian package
# and the release archive again, so that their bytes follow from the files they hold.
# CPack stamps every member with SOURCE_DATE_EPOCH and owns it by root, but gives what it
# makes the modes of the packer's umask and writes the archive's members in the order the
# file system lists them. Packed again, every member is owned by root, writable by its
# owner alone, stamped with SOURCE_DATE_EPOCH and in name order; the compression records
# no time or name, and keeps CPack's level (6: 9 takes twice as long for 0.3 % less).
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a time in seconds")
endif()
set(ENV{LC_ALL} C)

function(korvanell_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
    if(failed)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command}: ${failed}")
    endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${package}.files")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    if(package MATCHES "\\.deb$")
        korvanell_run(dpkg-deb --raw-extract "${package}" "${tree}")
        korvanell_run(chmod -R u+rwX,go+rX,go-w "${tree}")
        # dpkg-deb lists the members in name order and, with SOURCE_DATE_EPOCH set,
        # stamps them and the package's own members no later than it.
        korvanell_run(dpkg-deb --root-owner-group -Zgzip -z6 --build "${tree}" "${package}")
    elseif(package MATCHES "\\.tar\\.gz$")
        korvanell_run(tar -xf "${package}" -C "${tree}")
        korvanell_run(chmod -R u+rwX,go+rX,go-w "${tree}")
        file(GLOB top RELATIVE "${tree}" "${tree}/*")
        execute_process(
            COMMAND tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                        "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${tree}" -cf - ${top}
            COMMAND gzip -n
            OUTPUT_FILE "${package}"
            RESULTS_VARIABLE results)
        if(NOT results STREQUAL "0;0")
            message(FATAL_ERROR "cannot pack ${package} again: ${results}")
        endif()
    else()
        message(FATAL_ERROR "${package}: a package of a kind that is not packed again")
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
