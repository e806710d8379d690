; The Windows installer: the program folder (the ZIP's content) under Program Files, a Start-menu
; entry, and an uninstaller listed among the installed programs. /S installs, and uninstalls,
; without a question. Made by scripts/package --arch windows:
;   makensis -DVERSION=<version> -DSOURCE=<program folder> -DOUTFILE=<setup.exe> installer.nsi
; A 64-bit installer, as the program is: it runs where the program can.
Target amd64-unicode
SetCompressor /SOLID lzma
!include x64.nsh

!define NAME "qx7305t-tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${NAME} needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}/*"
  ; The program reads this and keeps comm.set in each user's own folder: the program folder
  ; here is shared by every user and written only by an administrator.
  FileOpen $0 "$INSTDIR\installed.txt" w
  FileWrite $0 "${NAME} is installed here: its programs keep comm.set in each user's folder$\r$\n"
  FileWrite $0 "(%LOCALAPPDATA%\${NAME}), never beside themselves.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\qx7305t-tool.exe" "" "$INSTDIR\qx7305t-tool.ico" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${NAME} developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qx7305t-tool.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Each user's comm.set stays: it is theirs, in their own folder. The folder goes only when it
  ; is the one this installer made (a folder chosen by mistake keeps what else it held).
  IfFileExists "$INSTDIR\installed.txt" 0 +2
    RMDir /r "$INSTDIR"
SectionEnd
