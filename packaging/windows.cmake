# SPDX-License-Identifier: MIT
# Windows: one folder with parvelo.exe, the README beside it, Qt's plug-ins in the subfolders
# where Qt looks for them, and every DLL that the program and those plug-ins import, found from
# their imports in the libraries' bin folder (PARVELO_WINDOWS_PREFIX from scripts/windows-deps,
# or vcpkg's). DLLs found nowhere there are Windows's own and stay out.
if(PARVELO_WINDOWS_PREFIX)
    set(parvelo_dll_dir "${PARVELO_WINDOWS_PREFIX}/bin")
    set(parvelo_plugin_dir "${PARVELO_WINDOWS_PREFIX}/plugins")
else()
    set(parvelo_dll_dir "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
    set(parvelo_plugin_dir "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/Qt6/plugins")
endif()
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
    set(file "${parvelo_plugin_dir}/${plugin}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Qt plug-in ${plugin} is missing in ${parvelo_plugin_dir}")
    endif()
    get_filename_component(folder "${plugin}" DIRECTORY)
    install(FILES "${file}" DESTINATION ${folder})
    list(APPEND parvelo_plugin_files "${file}")
endforeach()

# Qt's own texts in German, as on Linux: the file dialog's and the question box's buttons.
# main.cpp loads qtbase_de.qm from Qt's translations folder, which for a folder without qt.conf
# is "translations" beside Qt6Core.dll. The catalogue comes from the Qt that the program is built
# with (vcpkg's qttranslations) or, where that has none (qtbase alone, cross-built by
# scripts/windows-deps), from the host's Qt of the same version, whose tools the build runs.
find_package(Qt6 REQUIRED COMPONENTS Core)
set(parvelo_translation_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}")
if(QT_HOST_PATH AND QT6_HOST_INFO_TRANSLATIONSDIR)
    list(APPEND parvelo_translation_dirs "${QT_HOST_PATH}/${QT6_HOST_INFO_TRANSLATIONSDIR}")
endif()
find_file(PARVELO_QT_GERMAN qtbase_de.qm PATHS ${parvelo_translation_dirs}
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PARVELO_QT_GERMAN)
    message(FATAL_ERROR "Qt's German catalogue qtbase_de.qm is missing in ${parvelo_translation_dirs}")
endif()
install(FILES "${PARVELO_QT_GERMAN}" DESTINATION translations)

# file(GET_RUNTIME_DEPENDENCIES) reads the imports with mingw's objdump; MSVC's build leaves
# it to CMake's default there (dumpbin).
set(parvelo_objdump)
if(MINGW)
    set(parvelo_objdump "${CMAKE_OBJDUMP}")
endif()
install(CODE "
    set(OBJDUMP \"${parvelo_objdump}\")
    set(EXECUTABLE \"$<TARGET_FILE:parvelo>\")
    set(MODULES \"${parvelo_plugin_files}\")
    set(STRIP \"${CMAKE_STRIP}\")
    set(SEARCH \"${parvelo_dll_dir}\")
    set(DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/windows_dlls.cmake\")
")
