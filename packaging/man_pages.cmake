# SPDX-License-Identifier: MIT
# Manual pages: Markdown sources in docs/man/, turned into gzipped roff by
# pandoc at build time.
find_program(PANDOC_EXECUTABLE pandoc REQUIRED)
set(TELMIRA_MAN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/docs/man)

# telmira_add_man_page(NAME SECTION COMPONENT [ALIASES name...]) builds
# docs/man/NAME.SECTION.md and installs it with COMPONENT; each alias becomes a
# link to the page, so that `man ALIAS` finds it.
function(telmira_add_man_page name section component)
    cmake_parse_arguments(ARG "" "" "ALIASES" ${ARGN})
    set(source ${TELMIRA_MAN_SOURCE_DIR}/${name}.${section}.md)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/man/man${section})
    set(page ${out_dir}/${name}.${section})
    set(aliases)
    foreach(alias IN LISTS ARG_ALIASES)
        list(APPEND aliases ${out_dir}/${alias}.${section}.gz)
    endforeach()
    set(alias_commands)
    foreach(alias IN LISTS ARG_ALIASES)
        list(APPEND alias_commands COMMAND ${CMAKE_COMMAND} -E create_symlink ${name}.${section}.gz ${alias}.${section}.gz)
    endforeach()
    # Made now: the command runs inside it, and only Ninja would create it.
    file(MAKE_DIRECTORY ${out_dir})
    add_custom_command(OUTPUT ${page}.gz ${aliases}
        COMMAND ${PANDOC_EXECUTABLE} --standalone --from markdown --to man
                --metadata "footer=TELMIRA_CE ${PROJECT_VERSION}" --output ${page} ${source}
        COMMAND gzip -9nf ${page}
        ${alias_commands}
        WORKING_DIRECTORY ${out_dir}
        DEPENDS ${source}
        COMMENT "Manual page ${name}(${section})"
        VERBATIM)
    add_custom_target(man_${name} ALL DEPENDS ${page}.gz ${aliases})
    install(FILES ${page}.gz ${aliases} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# Each export's name finds the library's page, the last error's under the
# host layer's name too; each of the host layer's device calls finds its page.
include(${PROJECT_SOURCE_DIR}/cmake/library_export_names.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/host_layer_export_names.cmake)
telmira_add_man_page(TELMIRA_CE 3 development ALIASES ${TELMIRA_EXPORT_NAMES} telmira_GetLastError)
set(device_calls ${TELMIRA_PLATFORM_EXPORT_NAMES})
list(FILTER device_calls INCLUDE REGEX "^telmira_can_")
telmira_add_man_page(telmira_can_devices.h 3 development ALIASES ${device_calls})
if(TELMIRA_BUILD_PANEL)
    telmira_add_man_page(Vantrel 1 panel)
endif()
foreach(tool telmira-cansend telmira-candump telmira-canplayer)
    telmira_add_man_page(${tool} 1 tools)
endforeach()
# The device setting's page, for every program's users. The header's page is
# named after the header, so that `man TELMIRA_CAN_DEVICES` (man matches names
# in any case, and section 3 before 7) finds this one.
telmira_add_man_page(TELMIRA_CAN_DEVICES 7 runtime)
