# SPDX-License-Identifier: MIT
# Checks that TELMIRA_CE.dll is a Windows CE 5.0 image that such a device
# loads: subsystem Windows CE, version 5.0; imports from COREDLL.dll and
# CEDDK.dll only, exactly the names the library calls, each by name; the
# entry point is DllMain itself (no C run-time start-up in front of it),
# calls nothing and returns with a plain `ret`, as CE's C calling convention
# has it; no TLS directory, and no static constructors, which nothing would
# run without the C run-time start-up.
# cmake -DDLL=<TELMIRA_CE.dll> -DOBJDUMP=<objdump> -DNM=<nm> -P check_ce_image.cmake
cmake_minimum_required(VERSION 3.25)
set(expected_imports
    "CEDDK.dll:HalGetBusDataByOffset"
    "COREDLL.dll:CloseHandle"
    "COREDLL.dll:CreateFileW"
    "COREDLL.dll:DeviceIoControl"
    "COREDLL.dll:ReadFile"
    "COREDLL.dll:SetCommTimeouts"
    "COREDLL.dll:SetLastError"
    "COREDLL.dll:WriteFile")

function(run)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE result)
    if(result)
        message(FATAL_ERROR "${ARGN} failed")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

function(header_field name)
    string(REGEX MATCH "\n${name}[ \t]+([0-9a-fA-F]+)" _ "${headers}")
    if(CMAKE_MATCH_1 STREQUAL "")
        message(FATAL_ERROR "No ${name} in the headers of ${DLL}")
    endif()
    set(${name} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

run(${OBJDUMP} -p ${DLL})
set(headers "${output}")
set(failures)

header_field(Subsystem)
header_field(MajorSubsystemVersion)
header_field(MinorSubsystemVersion)
if(NOT Subsystem STREQUAL "00000009" OR NOT MajorSubsystemVersion STREQUAL "5"
   OR NOT MinorSubsystemVersion STREQUAL "0")
    list(APPEND failures "subsystem ${Subsystem} version ${MajorSubsystemVersion}.${MinorSubsystemVersion}, "
                         "expected 00000009 (Windows CE) version 5.0")
endif()

if(NOT headers MATCHES "\nEntry 9 00000000 00000000 Thread Storage Directory")
    list(APPEND failures "the image has a TLS directory")
endif()

# Each import table: "DLL Name: X" followed by its members, up to a blank line.
set(imports)
string(REGEX MATCHALL "\tDLL Name: [^\n]+\n[^\n]*Member-Name[^\n]*\n([^\n]+\n)*" tables "${headers}")
foreach(table IN LISTS tables)
    string(REGEX MATCH "DLL Name: ([^\n]+)\n" _ "${table}")
    set(dll ${CMAKE_MATCH_1})
    string(REGEX MATCH "Member-Name[^\n]*\n(.*)" _ "${table}")
    string(REGEX MATCHALL "[^\n]+" members "${CMAKE_MATCH_1}")
    foreach(member IN LISTS members)
        if(member MATCHES "^\t[0-9a-f]+\t +[0-9]+  ([A-Za-z_][A-Za-z0-9_]*)$")
            list(APPEND imports "${dll}:${CMAKE_MATCH_1}")
        else()
            list(APPEND imports "${dll}:<not by name: ${member}>")
        endif()
    endforeach()
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${headers}")
list(LENGTH dll_lines dll_count)
list(SORT imports)
message("Imports (DLL:name): ${imports}")
if(NOT imports STREQUAL expected_imports OR NOT dll_count EQUAL 2)
    list(APPEND failures "imports ${imports} from ${dll_count} DLLs; expected exactly ${expected_imports}")
endif()

# The entry point's address against DllMain's (the C convention's symbol
# _DllMain, not the desktop convention's _DllMain@12).
header_field(ImageBase)
header_field(AddressOfEntryPoint)
math(EXPR entry "0x${ImageBase} + 0x${AddressOfEntryPoint}" OUTPUT_FORMAT HEXADECIMAL)
run(${NM} ${DLL})
set(symbols "${output}")
string(REGEX MATCH "(^|\n)([0-9a-f]+) T _DllMain\n" _ "${symbols}")
if(NOT CMAKE_MATCH_2)
    list(APPEND failures "no C-convention symbol _DllMain in ${DLL}")
else()
    math(EXPR dll_main "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
    if(NOT entry EQUAL dll_main)
        list(APPEND failures "the entry point is at ${entry}, DllMain at ${dll_main}")
    endif()
endif()

# The entry point's code up to its first return.
math(EXPR stop "${entry} + 64" OUTPUT_FORMAT HEXADECIMAL)
run(${OBJDUMP} -d --no-show-raw-insn --start-address=${entry} --stop-address=${stop} ${DLL})
string(REGEX MATCH "\n[ ]*[0-9a-f]+:\t([^\n]*\n[ ]*[0-9a-f]+:\t)*ret[^\n]*" body "${output}")
message("Entry point:${body}")
if(NOT body MATCHES "\tret *$")
    list(APPEND failures "the entry point does not end in a plain ret:${body}")
endif()
if(body MATCHES "\t(call|jmp)")
    list(APPEND failures "the entry point calls or jumps elsewhere:${body}")
endif()

# The linker's constructor list holds its two end marks only.
string(REGEX MATCH "(^|\n)([0-9a-f]+) T ___CTOR_LIST__\n" _ "${symbols}")
set(ctor_list ${CMAKE_MATCH_2})
string(REGEX MATCH "(^|\n)([0-9a-f]+) T ___DTOR_LIST__\n" _ "${symbols}")
set(dtor_list ${CMAKE_MATCH_2})
if(NOT ctor_list OR NOT dtor_list)
    list(APPEND failures "no constructor list symbols in ${DLL}")
else()
    math(EXPR ctor_bytes "0x${dtor_list} - 0x${ctor_list}")
    if(NOT ctor_bytes EQUAL 8)
        list(APPEND failures "static constructors (${ctor_bytes} bytes of constructor list) that nothing would run")
    endif()
endif()

if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "${DLL} is not the Windows CE image it should be:\n${failures}")
endif()
message("A Windows CE 5.0 image: entry point DllMain, imports ${expected_imports} only, no TLS directory")
