; The Windows x64 installer: the VST3 bundle into the system's VST3 folder, the standalone program and
; klam-render into the program folder with a Start-menu entry, and an uninstaller registered with Windows
; that removes exactly the files it put there. User presets and settings live elsewhere and are never touched.
;
; scripts/package-windows.sh builds it; it passes
;   KLAM_VERSION   the version string, such as 1.0.3
;   KLAM_FILES     an include file written from the staged files, with the macros KlamInstallVst3,
;                  KlamUninstallVst3, KlamInstallPrograms and KlamUninstallPrograms
;   KLAM_OUTFILE   where the installer goes
; /S installs or uninstalls silently; /D=FOLDER (last on the command line) picks another program folder.

!ifndef KLAM_VERSION | KLAM_FILES | KLAM_OUTFILE
    !error "makensis needs -DKLAM_VERSION=, -DKLAM_FILES= and -DKLAM_OUTFILE="
!endif

Unicode true
; A native x64 installer: Klam runs on x64 Windows only, and a 64-bit installer sees the 64-bit Program Files,
; Common Files and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
; A file that cannot be written (a host still holding the plug-in open) stops the install with Retry and Cancel:
; skipping it would leave a plug-in made of two versions.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "${KLAM_FILES}"

!define KLAM_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Klam"
!define KLAM_KEY "Software\Ferrule Works\Klam"

Name "Klam ${KLAM_VERSION}"
OutFile "${KLAM_OUTFILE}"
InstallDir "$PROGRAMFILES64\Ferrule Works\Klam"
InstallDirRegKey HKLM "${KLAM_KEY}" "InstallDir"
BrandingText "Ferrule Works"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${KLAM_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Klam"
VIAddVersionKey /LANG=0 "CompanyName" "Ferrule Works"
VIAddVersionKey /LANG=0 "FileDescription" "Klam ${KLAM_VERSION} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${KLAM_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${KLAM_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Ferrule Works"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "Klam needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    ; Installed for every user of the computer: the Start-menu entry goes to the shared Start menu.
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; Each part records that it was installed; the uninstaller removes only the parts recorded. An update that
; leaves a part out keeps the record of the earlier install, whose files are still there.
Section "VST3 plug-in (Common Files\VST3)" SecVst3
    !insertmacro KlamInstallVst3
    WriteRegDWORD HKLM "${KLAM_KEY}" "Vst3" 1
SectionEnd

Section "Standalone program and klam-render" SecPrograms
    !insertmacro KlamInstallPrograms
    CreateShortcut "$SMPROGRAMS\Klam.lnk" "$INSTDIR\Klam.exe" "" "$INSTDIR\Klam.exe" 0 SW_SHOWNORMAL "" "Klam"
    WriteRegDWORD HKLM "${KLAM_KEY}" "Programs" 1
SectionEnd

Section "-Uninstaller"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${KLAM_KEY}" "InstallDir" "$INSTDIR"

    WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "DisplayName" "Klam"
    WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "DisplayVersion" "${KLAM_VERSION}"
    WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "Publisher" "Ferrule Works"
    WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    ${If} ${FileExists} "$INSTDIR\Klam.exe"
        WriteRegStr HKLM "${KLAM_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Klam.exe,0"
    ${EndIf}
    WriteRegDWORD HKLM "${KLAM_UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${KLAM_UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${KLAM_UNINSTALL_KEY}" "EstimatedSize" ${KLAM_SIZE_KB}
SectionEnd

Section "Uninstall"
    ReadRegDWORD $0 HKLM "${KLAM_KEY}" "Vst3"
    ${If} $0 == 1
        !insertmacro KlamUninstallVst3
    ${EndIf}

    ReadRegDWORD $0 HKLM "${KLAM_KEY}" "Programs"
    ${If} $0 == 1
        Delete /REBOOTOK "$SMPROGRAMS\Klam.lnk"
        !insertmacro KlamUninstallPrograms
    ${EndIf}

    Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
    ; Folders go only when empty: anything a user put there stays, and so does the folder holding it.
    RMDir /REBOOTOK "$INSTDIR"
    ${If} "$INSTDIR" == "$PROGRAMFILES64\Ferrule Works\Klam"
        RMDir "$PROGRAMFILES64\Ferrule Works"
    ${EndIf}

    DeleteRegKey HKLM "${KLAM_UNINSTALL_KEY}"
    DeleteRegKey HKLM "${KLAM_KEY}"
    DeleteRegKey /ifempty HKLM "Software\Ferrule Works"
SectionEnd
