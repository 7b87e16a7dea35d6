# SPDX-License-Identifier: MIT
# Windows: one folder with parvelo.exe, the README beside it, Qt's plug-ins in the subfolders
# where Qt looks for them, and every DLL that the program and those plug-ins import, found from
# their imports in the libraries' bin folder (PARVELO_WINDOWS_PREFIX, from scripts/windows-deps).
# DLLs found nowhere there are Windows's own and stay out.
install(TARGETS parvelo RUNTIME DESTINATION .)
# Beside the program, where the setup dialog's help link looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

set(parvelo_qt_plugins
    platforms/qwindows.dll
    styles/qwindowsvistastyle.dll
    imageformats/qjpeg.dll
)
set(parvelo_plugin_files)
foreach(plugin IN LISTS parvelo_qt_plugins)
    set(file "${PARVELO_WINDOWS_PREFIX}/plugins/${plugin}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Qt plug-in ${plugin} is missing in ${PARVELO_WINDOWS_PREFIX}/plugins")
    endif()
    get_filename_component(folder "${plugin}" DIRECTORY)
    install(FILES "${file}" DESTINATION ${folder})
    list(APPEND parvelo_plugin_files "${file}")
endforeach()

# file(GET_RUNTIME_DEPENDENCIES) reads the imports with the cross objdump.
if(CMAKE_OBJDUMP)
    set(parvelo_objdump "${CMAKE_OBJDUMP}")
else()
    find_program(parvelo_objdump NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
endif()
install(CODE "
    set(CMAKE_OBJDUMP \"${parvelo_objdump}\")
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${parvelo_objdump}\")
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES \"$<TARGET_FILE:parvelo>\"
        MODULES ${parvelo_plugin_files}
        DIRECTORIES \"${PARVELO_WINDOWS_PREFIX}/bin\"
        PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\"
        RESOLVED_DEPENDENCIES_VAR parvelo_dlls
        UNRESOLVED_DEPENDENCIES_VAR parvelo_system_dlls)
    list(SORT parvelo_system_dlls CASE INSENSITIVE)
    list(JOIN parvelo_system_dlls \" \" parvelo_system_text)
    message(STATUS \"From Windows itself: \${parvelo_system_text}\")
    file(INSTALL \${parvelo_dlls} DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
")
