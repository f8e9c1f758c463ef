# SPDX-License-Identifier: MIT
# The command-line tools and their manual pages, with the runtime.
install(TARGETS telmira-cansend telmira-candump telmira-canplayer
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
foreach(tool telmira-cansend telmira-candump telmira-canplayer)
    telmira_add_man_page(${tool} 1 runtime)
endforeach()
