# SPDX-License-Identifier: MIT
# Run by CPack after it made the packages: the library package asks for
# libc's ldconfig trigger, as Debian's libraries do, instead of the ldconfig
# calls that CPack writes into its postinst and postrm.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${deb} NAME)
    if(NOT name MATCHES "^${TELMIRA_RUNTIME_PACKAGE}_")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    file(COPY ${TELMIRA_LDCONFIG_TRIGGERS} DESTINATION ${tree}/DEBIAN)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
