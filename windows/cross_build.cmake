# SPDX-License-Identifier: MIT
# Configures the tree for the Windows target (windows/CMakeLists.txt) with the
# i686 MinGW-w64 toolchain, warnings as errors, and builds it.
# cmake -DBINARY_DIR=<folder> [-DGENERATOR=<generator>] -P windows/cross_build.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT BINARY_DIR)
    message(FATAL_ERROR "Set BINARY_DIR to the build folder of the Windows target")
endif()
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source_dir)
if(NOT GENERATOR)
    set(GENERATOR Ninja)
endif()

# A build folder configured from another source folder (windows/ alone, as
# earlier versions did) starts afresh.
if(EXISTS ${BINARY_DIR}/CMakeCache.txt)
    file(STRINGS ${BINARY_DIR}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
    if(NOT home STREQUAL "CMAKE_HOME_DIRECTORY:INTERNAL=${source_dir}")
        file(REMOVE_RECURSE ${BINARY_DIR}/CMakeCache.txt ${BINARY_DIR}/CMakeFiles)
    endif()
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${BINARY_DIR} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${source_dir}/cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=Release
            -DTELMIRA_WERROR=ON
    RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "Configuring the Windows target failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "Building the Windows target failed")
endif()
