# SPDX-License-Identifier: MIT
# The panel: the program, its desktop entry and its icons.
set(VANTREL_ICON_SOURCE_DIR ${PROJECT_SOURCE_DIR}/test_panel/icons)

install(TARGETS Vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
install(FILES vantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT panel)

# The panel's icons are XPM images compiled into it; icon themes want PNG.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(icon_to_png icon_to_png.cpp)
target_link_libraries(icon_to_png PRIVATE Qt6::Gui)
foreach(size 16 32)
    set(source ${VANTREL_ICON_SOURCE_DIR}/panel_${size}.xpm)
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/vantrel.png)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "The panel's ${size}x${size} icon is not at ${source}")
    endif()
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND icon_to_png ${source} ${icon}
        DEPENDS icon_to_png ${source}
        COMMENT "Icon ${size}x${size}"
        VERBATIM)
    list(APPEND vantrel_icons ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT panel)
endforeach()
add_custom_target(vantrel_icons ALL DEPENDS ${vantrel_icons})

