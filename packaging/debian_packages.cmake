# SPDX-License-Identifier: MIT
# `cpack -G DEB` makes one Debian package per component. dpkg-shlibdeps finds
# the system libraries each needs; the packages among themselves depend on the
# exact version built with them.
set(CPACK_PACKAGE_NAME TELMIRA_CE)
set(CPACK_PACKAGE_VENDOR "TELMIRA_CE maintainers")
set(CPACK_PACKAGE_CONTACT "TELMIRA_CE maintainers <maintainers@users.noreply.c-seed-8bbcfeed.example>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools python)
if(TELMIRA_BUILD_PANEL)
    list(APPEND CPACK_COMPONENTS_ALL panel)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file, so that packages of programs built against the library get
# their dependency on it from dpkg-shlibdeps in turn.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The panel needs libTELMIRA_CE.so.2 from the runtime package, which is not
# installed while the packages are made: dpkg-shlibdeps finds it in the build
# tree, and the component dependency names its package.
set(TELMIRA_CPACK_BUILD_CONFIG ${CMAKE_CURRENT_BINARY_DIR}/cpack_build_config.cmake)
# The script that turns ldconfig calls into the trigger (below) reads its
# settings from the same file.
string(CONCAT cpack_build_config
    "set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS \"$<TARGET_FILE_DIR:TELMIRA_CE>;$<TARGET_FILE_DIR:telmira_platform>\")\n"
    "set(TELMIRA_RUNTIME_PACKAGE ${TELMIRA_RUNTIME_PACKAGE})\n"
    "set(TELMIRA_LDCONFIG_TRIGGERS ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)\n")
file(GENERATE OUTPUT ${TELMIRA_CPACK_BUILD_CONFIG} CONTENT "${cpack_build_config}")
set(CPACK_PROJECT_CONFIG_FILE ${TELMIRA_CPACK_BUILD_CONFIG})
set(CPACK_DEBIAN_PACKAGE_SOURCE telmira-ce)

set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/use_ldconfig_trigger.cmake
                              ${CMAKE_CURRENT_SOURCE_DIR}/debian/mark_multi_arch.cmake)
# CPack names the packages after the machine it runs on; a build for
# another architecture (cmake/toolchain-i386-linux.cmake) after the target.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "i386-linux-gnu")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

# The machine-readable copyright file, written from LICENSE: its permission
# text as the Expat licence's paragraphs, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
set(DEB_COPYRIGHT ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " DEB_LICENSE_TEXT " ${licence}")
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(debian/copyright.in ${debian_dir}/copyright @ONLY)

# The changelog, as Debian's changelogs name the source package.
configure_file(debian/changelog.in ${debian_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
    COMMAND gzip -9nkf ${debian_dir}/changelog
    DEPENDS ${debian_dir}/changelog
    COMMENT "Debian changelog"
    VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${debian_dir}/changelog.gz)

# telmira_package_documents(COMPONENT PACKAGE): the copyright file and the
# changelog that Debian wants in every package's document folder.
function(telmira_package_documents component package)
    install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TELMIRA_RUNTIME_PACKAGE})
telmira_package_documents(runtime ${TELMIRA_RUNTIME_PACKAGE})
# The symbols file of both libraries, from their export lists, so that a
# program built against them depends on the version that added the newest
# call it uses.
include(${PROJECT_SOURCE_DIR}/cmake/library_export_names.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/host_layer_export_names.cmake)
set(symbols "libTELMIRA_CE.so.${PROJECT_VERSION_MAJOR} ${TELMIRA_RUNTIME_PACKAGE} #MINVER#\n")
string(APPEND symbols "* Build-Depends-Package: libtelmira-ce-dev\n")
foreach(name IN LISTS TELMIRA_EXPORT_NAMES)
    string(APPEND symbols " ${name}@Base ${TELMIRA_EXPORTS_SINCE}\n")
endforeach()
string(APPEND symbols "libtelmira_platform.so.${PROJECT_VERSION_MAJOR} ${TELMIRA_RUNTIME_PACKAGE} #MINVER#\n")
string(APPEND symbols "* Build-Depends-Package: libtelmira-ce-dev\n")
foreach(name since IN ZIP_LISTS TELMIRA_PLATFORM_EXPORT_NAMES TELMIRA_PLATFORM_EXPORT_VERSIONS)
    string(APPEND symbols " ${name}@Base ${since}\n")
endforeach()
file(CONFIGURE OUTPUT ${debian_dir}/symbols CONTENT "${symbols}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_dir}/symbols)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "access to the CAN ports of a CAN interface board
TELMIRA_CE is a shared library with a flat C interface: open a port, set its
bit rate and acceptance filter, send and receive one CAN frame per call,
close it. This package holds the library and the host platform layer that
maps the devices CAN1: to CAN8: to a virtual bus or to Linux CAN interfaces.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TELMIRA_DEVELOPMENT_PACKAGE})
telmira_package_documents(development ${TELMIRA_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "access to the CAN ports of a CAN interface board - development files
The headers, the CMake package (find_package(TELMIRA_CE)), the pkg-config
file, the manual pages and a complete example program for building programs
that use TELMIRA_CE.")

set(CPACK_DEBIAN_PANEL_PACKAGE_NAME vantrel)
telmira_package_documents(panel vantrel)
set(CPACK_DEBIAN_PANEL_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_PANEL_DEPENDS runtime)
# Qt loads its platform plugins (xcb, offscreen) at run time, so
# dpkg-shlibdeps cannot see them; without one the panel cannot start.
set(CPACK_DEBIAN_PANEL_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_COMPONENT_PANEL_DESCRIPTION "test panel for the CAN ports of a CAN interface board
Vantrel is a one-dialog program that drives TELMIRA_CE by hand: open and
configure a port, send a frame, and list the frames received.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME telmira-can-tools)
telmira_package_documents(tools telmira-can-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line tools for the CAN ports of a CAN interface board
telmira-cansend, telmira-candump and telmira-canplayer send a frame, dump
what a port receives and replay a log through TELMIRA_CE, in the text forms
of can-utils.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-telmira-can)
telmira_package_documents(python python3-telmira-can)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# Pure Python over ctypes: nothing for dpkg-shlibdeps to find, so the
# libraries it loads by their sonames are named here; an all-architecture
# package asks for no exact version of an architecture-bound one.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-can, ${TELMIRA_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})")
# No double quotes in a description: CPack's configuration file would cut
# the text at them.
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "python-can interface for the CAN ports of a CAN interface board
The interface telmira of python-can: can.Bus(interface='telmira',
channel='CAN1:') reaches a port of TELMIRA_CE, and channel='@name' or
'vcan0' a shared bus or a Linux CAN interface, with python-can's filters,
notifiers, loggers, players and viewer.")

include(CPack)
