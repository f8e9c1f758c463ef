# SPDX-License-Identifier: MIT
# Checks that an installed shared library defines exactly its documented
# exports in its dynamic symbol table, all functions with plain C names, and
# has its soname. NAMES_SCRIPT is the export_names.cmake that reads its list
# into the variable NAMES.
# cmake -DLIBRARY=<library> -DNAMES_SCRIPT=<export_names.cmake> -DNAMES=<variable> -DSONAME=<soname>
#       -DNM=<nm> -DREADELF=<readelf> -P check_elf_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${NAMES_SCRIPT})
set(expected_soname ${SONAME})

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
message("Dynamic symbols defined by ${LIBRARY}:\n${symbols}")

string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^ ]+)$")
        message(FATAL_ERROR "Unexpected nm line: ${line}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
        message(FATAL_ERROR "${CMAKE_MATCH_2} is not a function in the text section (type ${CMAKE_MATCH_1})")
    endif()
    list(APPEND names ${CMAKE_MATCH_2})
endforeach()
list(SORT names)
set(expected ${${NAMES}})
list(SORT expected)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "Exported: ${names}\nExpected exactly: ${expected}")
endif()

execute_process(COMMAND ${READELF} --dynamic ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*Library soname: \\[([^]\n]*)\\]")
    message(FATAL_ERROR "${LIBRARY} has no soname")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL expected_soname)
    message(FATAL_ERROR "soname ${CMAKE_MATCH_1}, expected ${expected_soname}")
endif()
list(LENGTH expected count)
message("Exactly the ${count} exports; soname ${expected_soname}")
