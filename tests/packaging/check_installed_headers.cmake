# SPDX-License-Identifier: MIT
# Installs the development files into a scratch prefix and compiles, as C in
# strict dialects, one file per installed header that includes it alone, and
# a user's program that includes them all and reads a device's drop count.
# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DC_COMPILER=<cc> -DPROGRAM=<c file> -P check_installed_headers.cmake
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component development
    OUTPUT_QUIET RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "cmake --install of the development files failed")
endif()
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/TELMIRA_CE ${prefix}/include/TELMIRA_CE/*)
if(NOT headers)
    message(FATAL_ERROR "no headers installed under ${prefix}/include/TELMIRA_CE")
endif()
message("Installed headers: ${headers}")

# compile(SOURCE): as C99 and as C11, pedantic, warnings as errors.
function(compile source)
    foreach(standard c99 c11)
        execute_process(COMMAND ${C_COMPILER} -std=${standard} -pedantic-errors -Wall -Wextra -Werror
                                -I${prefix}/include/TELMIRA_CE -fsyntax-only ${source}
            RESULT_VARIABLE result ERROR_VARIABLE errors)
        if(result)
            message(FATAL_ERROR "${source} does not compile as ${standard}:\n${errors}")
        endif()
    endforeach()
endfunction()

set(includes)
foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${WORK_DIR}/${name}.c)
    file(WRITE ${source} "#include <${header}>\nint main(void) { return 0; }\n")
    compile(${source})
    string(APPEND includes "#include <${header}>\n")
endforeach()

# The program includes every header twice, so that each is guarded.
file(READ ${PROGRAM} program)
set(source ${WORK_DIR}/all_headers_program.c)
file(WRITE ${source} "${includes}${includes}${program}")
compile(${source})
message("Each installed header compiles as C")
