# SPDX-License-Identifier: MIT
# Configures and builds the Windows target (windows/CMakeLists.txt) with the
# i686 MinGW-w64 toolchain.
# cmake -DBINARY_DIR=<folder> [-DGENERATOR=<generator>] -P windows/cross_build.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT BINARY_DIR)
    message(FATAL_ERROR "Set BINARY_DIR to the build folder of the Windows target")
endif()
if(NOT GENERATOR)
    set(GENERATOR Ninja)
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "Configuring the Windows target failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "Building the Windows target failed")
endif()
