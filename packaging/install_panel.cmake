# The panel: the program, its desktop entry, its icons and its manual page.
set(VANTREL_ICON_16 ${PROJECT_SOURCE_DIR}/test_panel/res/vantrel-16.png)
set(VANTREL_ICON_32 ${PROJECT_SOURCE_DIR}/test_panel/res/vantrel-32.png)

install(TARGETS Vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
install(FILES vantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT panel)
foreach(size 16 32)
    if(NOT EXISTS ${VANTREL_ICON_${size}})
        message(FATAL_ERROR "The panel's ${size}x${size} icon is not at ${VANTREL_ICON_${size}}")
    endif()
    install(FILES ${VANTREL_ICON_${size}} RENAME vantrel.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT panel)
endforeach()
telmira_add_man_page(Vantrel 1 panel)
