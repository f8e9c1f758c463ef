# SPDX-License-Identifier: MIT
# The command-line tools, with the runtime.
install(TARGETS telmira-cansend telmira-candump telmira-canplayer
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
