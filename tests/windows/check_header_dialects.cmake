# SPDX-License-Identifier: MIT
# Compiles can_api_dialects.c, a caller of can_api.h, as C89, C99, C11 and
# C++98 to C++20 with -Wall -Wextra -pedantic -Werror (and GCC's warnings of
# later C features in C89 and C99) with each compiler
# pair given: it must compile without a message. The same program with
# records of 16-bit bytes must be refused by the header's layout checks.
# cmake -DSOURCE=<can_api_dialects.c> -DINCLUDE_DIR=<can_library>
#       -DCOMPILERS=<c compiler>,<c++ compiler>[;...] -P check_header_dialects.cmake
cmake_minimum_required(VERSION 3.25)
set(c_dialects c89 c99 c11)
set(cxx_dialects c++98 c++03 c++11 c++14 c++17 c++20)
set(failures)

function(compile compiler language dialect)
    # -pedantic alone lets GCC take C11's _Static_assert in C89 and C99.
    set(compat)
    if(dialect STREQUAL "c89" OR dialect STREQUAL "c99")
        set(compat -Wc90-c99-compat -Wc99-c11-compat)
    endif()
    execute_process(
        COMMAND ${compiler} -x ${language} -std=${dialect} -Wall -Wextra -pedantic ${compat} -Werror
                -I${INCLUDE_DIR} ${ARGN} -c ${SOURCE} -o ${CMAKE_CURRENT_BINARY_DIR}/can_api_dialects.o
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
    set(result "${result}" PARENT_SCOPE)
    set(messages "${output}${errors}" PARENT_SCOPE)
endfunction()

function(check compiler language dialect)
    set(name "${compiler} -std=${dialect}")
    compile(${compiler} ${language} ${dialect})
    if(NOT result STREQUAL "0" OR NOT messages STREQUAL "")
        list(APPEND failures "${name}: ${messages}")
    endif()
    compile(${compiler} ${language} ${dialect} -DWIDE_BYTES)
    if(result STREQUAL "0" OR NOT messages MATCHES "CAN_layout_check_message_size|CAN_Message is a 15-byte record")
        list(APPEND failures "${name}: records of 16-bit bytes not refused by the layout checks: ${messages}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
    message("${name}: checked")
endfunction()

foreach(pair IN LISTS COMPILERS)
    string(REPLACE "," ";" pair "${pair}")
    list(GET pair 0 c_compiler)
    list(GET pair 1 cxx_compiler)
    foreach(dialect IN LISTS c_dialects)
        check(${c_compiler} c ${dialect})
    endforeach()
    foreach(dialect IN LISTS cxx_dialects)
        check(${cxx_compiler} c++ ${dialect})
    endforeach()
endforeach()
if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "can_api.h in the dialects:\n${failures}")
endif()
