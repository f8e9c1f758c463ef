# SPDX-License-Identifier: MIT
# The python-can backend where Debian's python3 looks for packages of the
# system (and, under another prefix, at the same place below it), with its
# metadata, so that python-can finds the interface by its entry point.
set(TELMIRA_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING "Where the python-can backend is installed")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/telmira_can DESTINATION ${TELMIRA_PYTHON_INSTALL_DIR}
    COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
install(DIRECTORY ${TELMIRA_PYTHON_BUILD_DIR}/telmira_can-${PROJECT_VERSION}.dist-info
    DESTINATION ${TELMIRA_PYTHON_INSTALL_DIR} COMPONENT python)
# Where the libraries installed with it lie, relative to the package, so
# that a prefix's python-can loads that prefix's libraries with no loader
# path set; the package falls back to the sonames where they are absent.
file(RELATIVE_PATH telmira_python_to_libraries /prefix/${TELMIRA_PYTHON_INSTALL_DIR}/telmira_can
    /prefix/${CMAKE_INSTALL_LIBDIR})
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/python/installed_libraries.py CONTENT [[
# SPDX-License-Identifier: MIT
"""Where the libraries installed with this package lie: written at install."""

#: The libraries' folder, relative to this package's
FOLDER = "@telmira_python_to_libraries@"
]] @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/installed_libraries.py
    DESTINATION ${TELMIRA_PYTHON_INSTALL_DIR}/telmira_can COMPONENT python)
