; SPDX-License-Identifier: MIT
; Parvelo's Windows installer, built by scripts/package-windows with makensis:
;   makensis -DVERSION=0.1.0 -DFILES=files.nsh -DICON=parvelo.ico -DSIZE_KB=52000 -DOUT=Setup.exe
; FILES is made from the `cmake --install` folder: it defines the macros InstallFiles (File
; for each file) and RemoveFiles (Delete for each file, RMDir for its folders), so that the
; uninstaller removes only what the installer put there.
; A per-machine install into Program Files; the Start-menu shortcut starts Parvelo with
; --user-folder, so that settings and history live in the user's own folder.
Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include x64.nsh
!include ${FILES}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Parvelo"

Name "Parvelo ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Parvelo"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Parvelo ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1031 "ProductName" "Parvelo"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileDescription" "Parvelo ${VERSION} Setup"
VIAddVersionKey /LANG=1031 "CompanyName" "Parvelo"
VIAddVersionKey /LANG=1031 "LegalCopyright" "The Parvelo developers (MIT)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "start Parvelo now" on the last page: it would run with the installer's administrator rights.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Parvelo läuft nur auf 64-Bit-Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Parvelo"
    SetShellVarContext all
    !insertmacro InstallFiles
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The shortcut starts in the program's folder, where the README lies beside it.
    CreateShortCut "$SMPROGRAMS\Parvelo.lnk" "$INSTDIR\parvelo.exe" "--user-folder" \
        "$INSTDIR\parvelo.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Parvelo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Parvelo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\parvelo.exe$\",0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\Parvelo.lnk"
    !insertmacro RemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: files that the user put there stay, and so does their folder.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
