# SPDX-License-Identifier: MIT
# Checks that no program or library of the build links both the installed
# library pair and the tests' pair: a process with both would have two host
# layers, two device tables and two last errors.
# cmake -DBUILD_DIR=<build> -DREADELF=<readelf> -P check_one_host_layer.cmake
cmake_minimum_required(VERSION 3.25)
set(installed "libTELMIRA_CE.so.2" "libtelmira_platform.so.2")
set(testing "libTELMIRA_CE_testing.so" "libtelmira_platform_testing.so")

# The build's own outputs, not the trees that other tests build and copy
# while this one runs.
file(GLOB_RECURSE candidates LIST_DIRECTORIES false ${BUILD_DIR}/*)
list(FILTER candidates EXCLUDE REGEX "(/CMakeFiles/|/Testing/|/tests/packaging/|/tests/vm/vm|/tests/fuzz/corpus/)")
list(FILTER candidates EXCLUDE REGEX "\\.(o|a|cmake|txt|log|json|ninja|gz|deb)$")
set(checked 0)
foreach(file IN LISTS candidates)
    # A file another test removed since the listing is no longer the build's.
    if(IS_SYMLINK ${file} OR NOT EXISTS ${file})
        continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND ${READELF} --dynamic ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
    if(result)
        message(FATAL_ERROR "${READELF} failed on ${file}")
    endif()
    string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
    set(pairs)
    foreach(pair installed testing)
        foreach(library IN LISTS ${pair})
            if("Shared library: [${library}]" IN_LIST needed)
                list(APPEND pairs ${pair})
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES pairs)
    list(LENGTH pairs count)
    if(count GREATER 1)
        message(FATAL_ERROR "${file} links both the installed and the tests' libraries:\n${needed}")
    endif()
    math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no ELF file found under ${BUILD_DIR}")
endif()
message("${checked} ELF files, each on one host layer")
