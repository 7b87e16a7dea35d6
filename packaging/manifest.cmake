# SPDX-License-Identifier: MIT
# The Windows application manifest (packaging/parvelo.exe.manifest: long paths, the UTF-8 code
# page, DPI awareness, the supported versions) for a program: parvelo_windows_manifest(target)
# writes <target>.rc with the manifest as resource 1 and adds it to the target's sources, and
# returns the .rc's path in <target>_RC, for more resources to be appended to it. Windows only.
function(parvelo_windows_manifest target)
    set(PARVELO_VERSION_QUAD
        ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.exe.manifest)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/parvelo.exe.manifest ${manifest} @ONLY)
    file(WRITE ${rc} "1 24 \"${manifest}\"\n")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
    target_sources(${target} PRIVATE ${rc})
    set(${target}_RC ${rc} PARENT_SCOPE)
endfunction()
