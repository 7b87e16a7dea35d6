# SPDX-License-Identifier: MIT
# Windows: parvelo.exe with the DLLs that vcpkg built and Qt's own DLLs and plug-ins (through
# windeployqt), all in bin/. Written from CMake's and Qt's documentation and not yet run on
# Windows; docs/windows.md says how to try it.
install(TARGETS parvelo RUNTIME DESTINATION bin RUNTIME_DEPENDENCY_SET parvelo_dlls)
# Beside the program, where the setup dialog's help link looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION bin)
install(RUNTIME_DEPENDENCY_SET parvelo_dlls DESTINATION bin
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "[Ss]ystem32"
    DIRECTORIES "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")

qt_generate_deploy_app_script(TARGET parvelo OUTPUT_SCRIPT parvelo_deploy
    NO_UNSUPPORTED_PLATFORM_ERROR)
install(SCRIPT ${parvelo_deploy})
