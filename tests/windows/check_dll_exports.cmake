# SPDX-License-Identifier: MIT
# Checks the export table of TELMIRA_CE.dll: exactly the eleven undecorated
# names with their ordinals 1 to 11, no export by ordinal only. Its imports
# are check_ce_image.cmake's.
# cmake -DDLL=<TELMIRA_CE.dll> -DOBJDUMP=<i686-w64-mingw32-objdump> -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/library_export_names.cmake)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}")
endif()

string(REGEX MATCH "\nExport Address Table -- Ordinal Base ([0-9]+)\n(([^\n]+\n)*)" table "${headers}")
if(NOT table)
    message(FATAL_ERROR "${DLL} has no export table:\n${headers}")
endif()
set(base ${CMAKE_MATCH_1})
string(REGEX MATCHALL "\\+base\\[ *([0-9]+)\\]" address_entries "${CMAKE_MATCH_2}")

string(REGEX MATCH "\n\\[Ordinal/Name Pointer\\] Table\n(([^\n]+\n)*)" table "${headers}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" name_entries "${CMAKE_MATCH_1}")
set(exports)
foreach(entry IN LISTS name_entries)
    string(REGEX MATCH "^\\[ *([0-9]+)\\] (.+)$" _ "${entry}")
    math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
    list(APPEND exports "${ordinal}:${CMAKE_MATCH_2}")
endforeach()
message("Exports of ${DLL} (ordinal:name): ${exports}")

set(expected)
set(ordinal 0)
foreach(name IN LISTS TELMIRA_EXPORT_NAMES)
    math(EXPR ordinal "${ordinal} + 1")
    list(APPEND expected "${ordinal}:${name}")
endforeach()
if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "Exported (ordinal:name): ${exports}\nExpected exactly: ${expected}")
endif()
list(LENGTH address_entries address_count)
list(LENGTH expected expected_count)
if(NOT base EQUAL 1 OR NOT address_count EQUAL expected_count)
    message(FATAL_ERROR "The export address table has ${address_count} entries from ordinal ${base}, "
                        "expected ${expected_count} from ordinal 1")
endif()

message("Exactly the eleven exports with ordinals 1 to 11")
