# SPDX-License-Identifier: MIT
# TELMIRA_PLATFORM_EXPORT_NAMES: the host layer's exports, and
# TELMIRA_PLATFORM_EXPORT_VERSIONS the version that added each, read from
# telmira_platform.exports, the one place that names them.
set(telmira_platform_export_list ${CMAKE_CURRENT_LIST_DIR}/../platform/telmira_platform.exports)
file(STRINGS ${telmira_platform_export_list} telmira_platform_export_lines REGEX "^[^#]")
set(TELMIRA_PLATFORM_EXPORT_NAMES)
set(TELMIRA_PLATFORM_EXPORT_VERSIONS)
foreach(line IN LISTS telmira_platform_export_lines)
    if(NOT line MATCHES "^(telmira_[A-Za-z0-9_]+) ([0-9]+\\.[0-9]+\\.[0-9]+)$")
        message(FATAL_ERROR "${telmira_platform_export_list}: unexpected export line '${line}'")
    endif()
    if(CMAKE_MATCH_1 IN_LIST TELMIRA_PLATFORM_EXPORT_NAMES)
        message(FATAL_ERROR "${telmira_platform_export_list}: ${CMAKE_MATCH_1} is listed twice")
    endif()
    list(APPEND TELMIRA_PLATFORM_EXPORT_NAMES ${CMAKE_MATCH_1})
    list(APPEND TELMIRA_PLATFORM_EXPORT_VERSIONS ${CMAKE_MATCH_2})
endforeach()
