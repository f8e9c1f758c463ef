# SPDX-License-Identifier: MIT
# Builds a project outside the tree against this build tree's CMake package
# (TELMIRA_CE_DIR=<build>/packaging) and runs its program on the virtual bus.
# cmake -DBUILD_DIR=<build> -DPROJECT_DIR=<project> -DWORK_DIR=<scratch> -DGENERATOR=<generator>
#       -DC_COMPILER=<cc> -DFLAGS=<compile and link flags> -DPROGRAM=<name> -DEXPECTED=<output>
#       -P check_build_tree_package.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})

# run(WHAT COMMAND...): runs COMMAND, fails with its output if it fails.
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result)
        message(FATAL_ERROR "${what} failed:\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

set(package_dir ${BUILD_DIR}/packaging)
run("configure ${PROJECT_DIR}" ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
    -DTELMIRA_CE_DIR=${package_dir} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK_DIR}/CMakeCache.txt found REGEX "^TELMIRA_CE_DIR:")
if(NOT found MATCHES "^TELMIRA_CE_DIR:[A-Z]+=(.*)$" OR NOT CMAKE_MATCH_1 STREQUAL package_dir)
    message(FATAL_ERROR "find_package took '${found}', not the build tree's ${package_dir}")
endif()
run("build ${PROJECT_DIR}" ${CMAKE_COMMAND} --build ${WORK_DIR})
# The program finds the build tree's libraries by itself (its build RUNPATH).
run("${PROGRAM}" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/${PROGRAM})
string(STRIP "${output}" output)
if(NOT output STREQUAL EXPECTED)
    message(FATAL_ERROR "${PROGRAM} printed '${output}', not '${EXPECTED}'")
endif()
message("${PROGRAM}, built against ${package_dir}, printed ${output}")
