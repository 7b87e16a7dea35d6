; SPDX-License-Identifier: MIT
; Parvelo's Windows installer, built by scripts/package-windows with makensis:
;   makensis -DVERSION=0.1.0 -DFILES=files.nsh -DICON=parvelo.ico -DSIZE_KB=52000 -DOUT=Setup.exe
; FILES is made from the `cmake --install` folder: it defines the macros InstallFiles (File
; for each file) and RemoveFiles (Delete for each file, RMDir for its folders), so that the
; uninstaller removes only what the installer put there.
; SIGN, when defined, is a command that signs the file named by its last argument in place; the
; installer and the uninstaller are signed with it as makensis writes them.
; A per-user install into %LOCALAPPDATA%\Programs\Parvelo without administrator rights; only
; an installer started as administrator offers to install for every user, into Program Files
; (silently with /AllUsers). The Start-menu shortcut starts Parvelo with --user-folder, so that
; settings and history live in the user's own folder.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
!ifdef SIGN
!finalize '${SIGN} "%1"'
!uninstfinalize '${SIGN} "%1"'
!endif

!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh
!include ${FILES}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Parvelo"

Name "Parvelo ${VERSION}"
OutFile "${OUT}"
; Set in .onInit for the chosen kind of install, unless /D= names the folder.
InstallDir ""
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
; No "start Parvelo now" on the last page: it would run with the installer's rights, an
; administrator's when it was started as one.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

; 1 for an install for every user (HKLM, Program Files), 0 for the current user's (HKCU).
Var AllUsers
Var OldFolder

; The registry root of the chosen kind of install; NSIS takes only fixed roots, so every access
; is made twice.
!macro WriteKeyStr NAME VALUE
    ${If} $AllUsers == 1
        WriteRegStr HKLM "${UNINSTALL_KEY}" "${NAME}" "${VALUE}"
    ${Else}
        WriteRegStr HKCU "${UNINSTALL_KEY}" "${NAME}" "${VALUE}"
    ${EndIf}
!macroend
!macro WriteKeyDWORD NAME VALUE
    ${If} $AllUsers == 1
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${NAME}" "${VALUE}"
    ${Else}
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "${NAME}" "${VALUE}"
    ${EndIf}
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Parvelo läuft nur auf 64-Bit-Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    StrCpy $AllUsers 0
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 == "Admin"
        ${GetParameters} $1
        ClearErrors
        ${GetOptions} $1 "/AllUsers" $2
        ${IfNot} ${Errors}
            StrCpy $AllUsers 1
        ${ElseIfNot} ${Silent}
            MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
                "Parvelo für alle Benutzer dieses Computers installieren (in Programme)?$\n$\nNein: nur für Sie, ohne Administratorrechte." \
                /SD IDNO IDNO +2
            StrCpy $AllUsers 1
        ${EndIf}
    ${EndIf}
    ${If} $AllUsers == 1
        SetShellVarContext all
        ReadRegStr $OldFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
        StrCpy $0 "$PROGRAMFILES64\Parvelo"
    ${Else}
        SetShellVarContext current
        ReadRegStr $OldFolder HKCU "${UNINSTALL_KEY}" "InstallLocation"
        StrCpy $0 "$LOCALAPPDATA\Programs\Parvelo"
    ${EndIf}
    ${If} $INSTDIR == ""
        ${If} $OldFolder != ""
            StrCpy $INSTDIR $OldFolder
        ${Else}
            StrCpy $INSTDIR $0
        ${EndIf}
    ${EndIf}
FunctionEnd

Function un.onInit
    SetRegView 64
    ; The kind of install that this uninstaller belongs to: the key that names its folder.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        StrCpy $AllUsers 0
        SetShellVarContext current
    ${Else}
        StrCpy $AllUsers 1
        SetShellVarContext all
    ${EndIf}
FunctionEnd

Section "Parvelo"
    ; An upgrade: the old version's own uninstaller removes its files first (silently, so it
    ; keeps the user's settings), waited for in place (_?=), then goes itself.
    ${If} $OldFolder != ""
    ${AndIf} ${FileExists} "$OldFolder\uninstall.exe"
        DetailPrint "Entferne die vorige Version aus $OldFolder"
        ExecWait '"$OldFolder\uninstall.exe" /S _?=$OldFolder'
        Delete "$OldFolder\uninstall.exe"
        RMDir "$OldFolder"
    ${EndIf}
    !insertmacro InstallFiles
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The shortcut starts in the program's folder, where the README lies beside it.
    CreateShortCut "$SMPROGRAMS\Parvelo.lnk" "$INSTDIR\parvelo.exe" "--user-folder" \
        "$INSTDIR\parvelo.exe" 0

    !insertmacro WriteKeyStr "DisplayName" "Parvelo"
    !insertmacro WriteKeyStr "DisplayVersion" "${VERSION}"
    !insertmacro WriteKeyStr "Publisher" "Parvelo"
    !insertmacro WriteKeyStr "DisplayIcon" "$\"$INSTDIR\parvelo.exe$\",0"
    !insertmacro WriteKeyStr "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    !insertmacro WriteKeyStr "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    !insertmacro WriteKeyStr "InstallLocation" "$INSTDIR"
    !insertmacro WriteKeyDWORD "NoModify" 1
    !insertmacro WriteKeyDWORD "NoRepair" 1
    !insertmacro WriteKeyDWORD "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\Parvelo.lnk"
    !insertmacro RemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: files that the user put there stay, and so does their folder.
    RMDir "$INSTDIR"
    ${If} $AllUsers == 1
        DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${Else}
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}

    ; The user's own folder (settings, history, the protected sign-in) goes only when asked;
    ; a silent uninstall keeps it.
    SetShellVarContext current
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Auch Ihre Einstellungen, den Verlauf der Freigaben und die Anmeldung entfernen?$\n($LOCALAPPDATA\Parvelo)$\n$\nDie Links Ihrer Freigaben bleiben in OneDrive gültig, auch ohne Parvelo. Löschen Sie Freigaben vorher in Parvelo („Ausgewählte löschen“), wenn sie nicht mehr gelten sollen." \
        /SD IDNO IDNO keep
    RMDir /r "$LOCALAPPDATA\Parvelo"
    Goto done
keep:
    DetailPrint "Behalten: $LOCALAPPDATA\Parvelo (Einstellungen, Verlauf, Anmeldung). Die Links der Freigaben bleiben in OneDrive gültig."
done:
SectionEnd
