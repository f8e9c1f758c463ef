# SPDX-License-Identifier: MIT
# telmira_export_only(TARGET NAME...): links the shared library TARGET with a
# version script that exports exactly the C functions NAME... and hides every
# other symbol, the C++ ones and the standard library's instantiations too.
function(telmira_export_only target)
    list(JOIN ARGN ";\n    " export_lines)
    set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${version_script} CONTENT "{\n  global:\n    ${export_lines};\n  local:\n    *;\n};\n")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
    target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
endfunction()
