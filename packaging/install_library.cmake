# SPDX-License-Identifier: MIT
# The shared libraries, the headers, an exported CMake package and a
# pkg-config file. The headers sit in one folder of their own, laid out as in
# the source tree, so that a program includes <can_api.h> and, for the last
# error, <telmira_platform/win32.h> whether it builds in-tree or installed.
set(TELMIRA_CE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/TELMIRA_CE)
set(TELMIRA_CE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TELMIRA_CE)

# The libraries find each other in their own folder, so that one loaded by
# its path (ctypes) finds the host layer beside it.
set_target_properties(TELMIRA_CE telmira_platform PROPERTIES INSTALL_RPATH "$ORIGIN")
# The headers are the two libraries' header sets, which they bring along:
# only what a user calls, the internal interfaces and the test hooks stay in
# the tree. The include folder is named as well for a CMake older than file
# sets, which finds the headers only so.
install(TARGETS TELMIRA_CE telmira_platform telmira_ce_headers telmira_platform_headers EXPORT TELMIRA_CETargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    FILE_SET HEADERS DESTINATION ${TELMIRA_CE_INSTALL_INCLUDEDIR} COMPONENT development
    INCLUDES DESTINATION ${TELMIRA_CE_INSTALL_INCLUDEDIR})

# The CMake package twice: for the install, kept in install/ until it is
# installed, and for this build tree, where TELMIRA_CE_DIR=<build>/packaging
# finds the libraries as they are built.
include(CMakePackageConfigHelpers)
install(EXPORT TELMIRA_CETargets NAMESPACE TELMIRA_CE::
    DESTINATION ${TELMIRA_CE_INSTALL_CMAKEDIR} COMPONENT development)
set(install_config_dir ${CMAKE_CURRENT_BINARY_DIR}/install)
configure_package_config_file(TELMIRA_CEConfig.cmake.in ${install_config_dir}/TELMIRA_CEConfig.cmake
    INSTALL_DESTINATION ${TELMIRA_CE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TELMIRA_CEConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${install_config_dir}/TELMIRA_CEConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TELMIRA_CEConfigVersion.cmake
    DESTINATION ${TELMIRA_CE_INSTALL_CMAKEDIR} COMPONENT development)
export(EXPORT TELMIRA_CETargets NAMESPACE TELMIRA_CE:: FILE ${CMAKE_CURRENT_BINARY_DIR}/TELMIRA_CETargets.cmake)
configure_package_config_file(TELMIRA_CEConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/TELMIRA_CEConfig.cmake
    INSTALL_DESTINATION ${CMAKE_CURRENT_BINARY_DIR} INSTALL_PREFIX ${CMAKE_CURRENT_BINARY_DIR})

# The prefix is taken when installing, not when configuring, so that the file
# is right for `cmake --install --prefix` and for the packages alike.
install(CODE "
    set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PC_INCLUDEDIR \"${TELMIRA_CE_INSTALL_INCLUDEDIR}\")
    set(PC_VERSION \"${PROJECT_VERSION}\")
    foreach(name telmira-ce TELMIRA_CE)
        configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/\${name}.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/\${name}.pc\" @ONLY)
    endforeach()
    " COMPONENT development)
# pkg-config users type lower case; the upper-case name, the library's own,
# stands for the same package.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/telmira-ce.pc ${CMAKE_CURRENT_BINARY_DIR}/TELMIRA_CE.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Debian keeps a package's documents in a folder named after the package.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TELMIRA_RUNTIME_PACKAGE} COMPONENT runtime)

# The example program whole, as the README shows it, with its CMake project,
# which builds it against the installed package.
install(FILES ${PROJECT_SOURCE_DIR}/examples/send_receive.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TELMIRA_DEVELOPMENT_PACKAGE}/examples COMPONENT development)
