# SPDX-License-Identifier: MIT
# The command-line tools: a package of their own, so that the library's
# package holds only the libraries.
install(TARGETS telmira-cansend telmira-candump telmira-canplayer
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
