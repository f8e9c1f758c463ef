# SPDX-License-Identifier: MIT
# TELMIRA_EXPORT_NAMES: the library's exports in the order of their ordinals
# 1 to 11, read from the export definition, the one place that names them.
# The Linux version script, the manual page's aliases and the export checks
# all take them from here. TELMIRA_EXPORTS_SINCE: the version that made them.
set(telmira_export_definition ${CMAKE_CURRENT_LIST_DIR}/../can_library/TELMIRA_CE.def)
file(STRINGS ${telmira_export_definition} telmira_export_lines REGEX "@[0-9]+$")
set(TELMIRA_EXPORT_NAMES)
foreach(line IN LISTS telmira_export_lines)
    if(NOT line MATCHES "^ +([A-Za-z_][A-Za-z0-9_]*) @([0-9]+)$")
        message(FATAL_ERROR "${telmira_export_definition}: unexpected export line '${line}'")
    endif()
    list(APPEND TELMIRA_EXPORT_NAMES ${CMAKE_MATCH_1})
    list(LENGTH TELMIRA_EXPORT_NAMES count)
    if(NOT CMAKE_MATCH_2 EQUAL count)
        message(FATAL_ERROR "${telmira_export_definition}: ${CMAKE_MATCH_1} has ordinal ${CMAKE_MATCH_2}, not ${count}")
    endif()
endforeach()
set(TELMIRA_EXPORTS_SINCE 1.0.0)
