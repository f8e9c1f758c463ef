# SPDX-License-Identifier: MIT
# Runs the Windows test program under Wine in a throw-away prefix. Passes only
# when the program exits with 0 and its last line is the success line.
# cmake -DPROGRAM=<telmira_wine_test.exe> -DWORK_DIR=<folder> -P run_wine_test.cmake
cmake_minimum_required(VERSION 3.25)
find_program(WINE wine REQUIRED)
find_program(WINESERVER wineserver REQUIRED)

set(prefix ${WORK_DIR}/prefix)
set(run_dir ${WORK_DIR}/run)
# Wine's server keeps its socket folder here, not in /tmp, so that it goes too.
set(temp_dir ${WORK_DIR}/tmp)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${run_dir} ${temp_dir})

set(ENV{TMPDIR} ${temp_dir})
set(ENV{WINEPREFIX} ${prefix})
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
# No Mono or Gecko installer, and no window: the prefix is made without a GUI.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

execute_process(COMMAND ${WINE} ${PROGRAM}
    WORKING_DIRECTORY ${run_dir}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result
    TIMEOUT 100)
# The prefix (some 600 MB) goes once its wineserver has ended.
execute_process(COMMAND ${WINESERVER} -w TIMEOUT 20)
file(REMOVE_RECURSE ${prefix} ${temp_dir})

string(REPLACE "\r" "" output "${output}")
message("${output}")
if(errors)
    message("Wine's messages:\n${errors}")
endif()
if(NOT result STREQUAL "0")
    message(FATAL_ERROR "The Wine test ended with ${result}")
endif()
if(NOT output MATCHES "(^|\n)TELMIRA_CE under Wine: all [0-9]+ checks passed\n$")
    message(FATAL_ERROR "The Wine test did not report success")
endif()
