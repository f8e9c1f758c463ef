# SPDX-License-Identifier: MIT
# The python-can backend where Debian's python3 looks for packages of the
# system (and, under another prefix, at the same place below it), with its
# metadata, so that python-can finds the interface by its entry point.
set(TELMIRA_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING "Where the python-can backend is installed")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/telmira_can DESTINATION ${TELMIRA_PYTHON_INSTALL_DIR}
    COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
install(DIRECTORY ${TELMIRA_PYTHON_BUILD_DIR}/telmira_can-${PROJECT_VERSION}.dist-info
    DESTINATION ${TELMIRA_PYTHON_INSTALL_DIR} COMPONENT python)
