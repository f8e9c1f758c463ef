# SPDX-License-Identifier: MIT
# Run by CPack after it made the packages: the library package is marked
# "Multi-Arch: same", which CPack cannot write, so that its amd64 and i386
# builds install side by side (a 32-bit program beside 64-bit ones on the
# same buses). Every file they both hold is the same in both: the libraries
# go to each architecture's own folder, the documents are built alike.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${deb} NAME)
    if(NOT name MATCHES "^${TELMIRA_RUNTIME_PACKAGE}_")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/multi-arch)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: same\n" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
