; The Windows installer: per user, no administrator rights.
;
;   makensis -DVERSION=0.1.1 -DPROGRAM=quelvorant.exe -DSPEECH_DLL=quelvorant_speech.dll
;            -DICON=quelvorant.ico -DWIZARD=wizard.bmp -DOUTFILE=quelvorant-setup-0.1.1.exe quelvorant.nsi
;
; Modes: interactive; /PASSIVE (progress only, no questions, starts the program at
; the end: what an update runs); /S (silent). /D=FOLDER installs elsewhere; later
; installs (updates) find that folder in the uninstall entry.
;
; The uninstall entry's quiet command runs the uninstaller in place (_?=), so its
; exit code is the outcome: 3 when the program kept running and nothing was removed.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Quelvorant"
!define PUBLISHER "Quelvorant"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelvorant"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define INSTANCE_EVENT "Local\Quelvorant.SingleInstance"
; How long a running copy gets to end before the installer gives up (seconds).
!define WAIT_SECONDS 30

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quelvorant"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; Our own picture beside the first and last pages, not the NSIS one.
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quelvorant.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

; A per-user install replaces no system files: the stock advice to close every
; other program does not apply.
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for your Windows account only; it does not need administrator rights.$\r$\n$\r$\nIf ${PRODUCT} is running, quit it from its icon in the notification area first, or Setup will wait for it to close.$\r$\n$\r$\nClick Install to start."
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Passive

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

; $0 = 1 while a copy of the program runs in this session (it holds its
; single-instance event for as long as it runs).
!macro ProgramRunning
  System::Call 'kernel32::OpenEventW(i 0x00100000, i 0, w "${INSTANCE_EVENT}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

; Files are never replaced while the program runs: wait for it to end (an update
; ends it right after starting this installer), then ask the person to quit it.
!macro WaitForProgram un
Function ${un}WaitForProgram
  StrCpy $2 0
  ${Do}
    !insertmacro ProgramRunning
    ${If} $0 = 0
      Return
    ${EndIf}
    ${If} $2 >= ${WAIT_SECONDS}
      ${If} ${Silent}
        SetErrorLevel 3
        Quit
      ${EndIf}
      ; No question in a passive run, but the person who started it learns why it ends.
      ${If} $Passive = 1
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running, so Setup stopped without changing anything. Quit it from its icon in the notification area, then run Setup again."
        SetErrorLevel 3
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running. Quit it from its icon in the notification area, then choose Retry." /SD IDCANCEL IDRETRY +3
      SetErrorLevel 3
      Quit
      StrCpy $2 0
    ${EndIf}
    Sleep 1000
    IntOp $2 $2 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitForProgram ""
!insertmacro WaitForProgram "un."

Section "Install"
  DetailPrint "Waiting for ${PRODUCT} to end…"
  Call WaitForProgram
  SetOutPath "$INSTDIR"
  File "/oname=quelvorant.exe" "${PROGRAM}"
  File "/oname=quelvorant_speech.dll" "${SPEECH_DLL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quelvorant.exe" "" "$INSTDIR\quelvorant.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quelvorant.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $Passive = 1
    Exec '"$INSTDIR\quelvorant.exe"'
  ${EndIf}
SectionEnd

; Run in place (the quiet uninstall command does), the uninstaller cannot remove
; its own file: a copy of it started with /TIDY=PID does, once that process has ended.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/TIDY=" $1
  ${IfNot} ${Errors}
    Call un.Tidy
    Quit
  ${EndIf}
FunctionEnd

Function un.Tidy
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
  ${If} $2 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r2, i -1)'
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  ; A few tries: the copy's own launcher runs from that file for a moment too.
  StrCpy $3 0
  ${Do}
    ; An install started meanwhile owns the folder again.
    ${If} ${FileExists} "$INSTDIR\quelvorant.exe"
      Return
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      RMDir "$INSTDIR"
      Return
    ${EndIf}
    ${If} $3 >= 20
      Return
    ${EndIf}
    Sleep 500
    IntOp $3 $3 + 1
  ${Loop}
FunctionEnd

Section "Uninstall"
  Call un.WaitForProgram
  Delete "$INSTDIR\quelvorant.exe"
  Delete "$INSTDIR\quelvorant_speech.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Quelvorant"
  DeleteRegValue HKCU "${APPROVED_KEY}" "Quelvorant"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; What the person made stays unless they say otherwise (never in a silent uninstall).
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your ${PRODUCT} settings, word lists and downloaded speech models?$\r$\n$\r$\nChoose No to keep them for when you install ${PRODUCT} again." /SD IDNO IDNO keep
    RMDir /r "$APPDATA\Quelvorant"
    RMDir /r "$LOCALAPPDATA\Quelvorant"
  keep:

  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    Exec '"$INSTDIR\uninstall.exe" /S /TIDY=$0'
  ${EndIf}
SectionEnd
