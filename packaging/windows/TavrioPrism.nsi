; Windows installer of the Tavrio connector service and its configurator (NSIS 3, 64-bit).
;
;   makensis -DVERSION=1.0.0.0 -DSERVICE_EXE=...\TavrioPrismService.exe
;            -DDEPLOY_EXAMPLE=...\TavrioPrismDeploy.ini.example
;            -DCONFIGURATOR_FILES=...\configurator-files.nsh -DOUTFILE=...\TavrioPrismSetup.exe
;            TavrioPrism.nsi
; CONFIGURATOR_FILES is the list the Windows build writes: TavrioPrismConfigurator.exe and the
; Qt and runtime DLLs beside it.
;
; Install: the programs and the deployment example into Program Files, the data folder in
; ProgramData, the service registered by the program's own "install", then started; the
; configurator's Start-menu shortcut (and, when chosen, a desktop one). When the service
; cannot be registered, everything this install put into Program Files is taken away again.
; Uninstall: the service stopped and removed by the program's own "uninstall"; the data
; folder (settings, batches, logs) and TavrioPrismDeploy.ini stay unless the
; "Settings, batch files and logs" component is ticked, or /PURGE is given (silent: /S /PURGE).
; Both write what they did into the details log and end with a non-zero status on failure.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "give -DVERSION=x.y.z.w"
!endif
!ifndef SERVICE_EXE
  !error "give -DSERVICE_EXE=path of TavrioPrismService.exe"
!endif
!ifndef DEPLOY_EXAMPLE
  !error "give -DDEPLOY_EXAMPLE=path of TavrioPrismDeploy.ini.example"
!endif
!ifndef CONFIGURATOR_FILES
  !error "give -DCONFIGURATOR_FILES=path of the build's configurator-files.nsh"
!endif
!include "${CONFIGURATOR_FILES}"
!ifndef OUTFILE
  !define OUTFILE "TavrioPrismSetup-${VERSION}.exe"
!endif

!define PRODUCT "Tavrio for Retail Pro Prism"
!define PUBLISHER "Orvex Software"
!define SERVICE_NAME "TavrioPrismConnector"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrioPrism"
!define INSTALL_KEY "SOFTWARE\OrvexSoftware\Tavrio\${SERVICE_NAME}"
!define DATA_SUBDIR "OrvexSoftware\TavrioPrism"
!define CONFIGURATOR_EXE "TavrioPrismConfigurator.exe"
!define CONFIGURATOR_LINK "Tavrio Prism Configurator.lnk"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\OrvexSoftware\TavrioPrism"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The configurator runs elevated through its manifest; the installer already is.
!define MUI_FINISHPAGE_RUN "$INSTDIR\${CONFIGURATOR_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Open the configurator"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The settings, batch files and logs are kept unless you tick them here."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Stops the service if it runs and waits until the service manager reports it stopped or
; does not know it, at most 300 s (a run in progress finishes its step first; systemd's
; unit allows the same). Leaves $0 "stopped" or "running".
!macro StopService
  nsExec::ExecToLog '"$SYSDIR\sc.exe" stop ${SERVICE_NAME}'
  Pop $0
  StrCpy $1 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE_NAME}'
    Pop $0
    Pop $2
    ${If} $0 != 0            ; not registered (1060) or no answer: nothing runs
      StrCpy $0 "stopped"
      ${Break}
    ${EndIf}
    ClearErrors
    ${WordFind} "$2" "STOPPED" "E*" $3
    ${IfNot} ${Errors}
      StrCpy $0 "stopped"
      ${Break}
    ${EndIf}
    ${If} $1 == 1
      DetailPrint "Waiting for the ${SERVICE_NAME} service to stop"
    ${EndIf}
    ${If} $1 >= 300
      StrCpy $0 "running"
      ${Break}
    ${EndIf}
    Sleep 1000
    IntOp $1 $1 + 1
  ${Loop}
!macroend

; Takes away what the install section put into Program Files and the registry (the data
; folder stays): used when the service cannot be registered.
!macro RollBackProgram
  DetailPrint "Removing the program again: nothing is left half-installed."
  Delete "$INSTDIR\TavrioPrismService.exe"
  Delete "$INSTDIR\TavrioPrismDeploy.ini.example"
  !insertmacro UninstallTavrioPrismConfigurator
  Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$TEMP"                      ; the working folder cannot be removed
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${INSTALL_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OrvexSoftware\Tavrio"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OrvexSoftware"
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Service and configurator" SecService
  SectionIn RO
  ; An older copy's service must let go of its program before it is replaced.
  !insertmacro StopService
  ${If} $0 != "stopped"
    DetailPrint "The running ${SERVICE_NAME} service did not stop within 300 seconds."
    SetErrorLevel 2
    Abort "The running ${SERVICE_NAME} service did not stop."
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "/oname=TavrioPrismService.exe" "${SERVICE_EXE}"
  File "/oname=TavrioPrismDeploy.ini.example" "${DEPLOY_EXAMPLE}"
  !insertmacro InstallTavrioPrismConfigurator

  ; The data folder: settings, batch files and logs (the service makes the same at start).
  CreateDirectory "$APPDATA\${DATA_SUBDIR}\Batch"
  CreateDirectory "$APPDATA\${DATA_SUBDIR}\Logs"
  CreateDirectory "$APPDATA\${DATA_SUBDIR}\Archive"
  ${IfNot} ${FileExists} "$APPDATA\${DATA_SUBDIR}\Logs\*.*"
    DetailPrint "Cannot create the data folder $APPDATA\${DATA_SUBDIR}."
    SetErrorLevel 2
    Abort "Cannot create the data folder $APPDATA\${DATA_SUBDIR}."
  ${EndIf}

  ; The uninstaller and its entry come first, so that a failure below can be undone.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TavrioPrismService.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; Registration through the program itself (service manager entry, description,
  ; install-location key, working folders), then the start.
  DetailPrint "Registering the ${SERVICE_NAME} service"
  nsExec::ExecToLog '"$INSTDIR\TavrioPrismService.exe" install'
  Pop $0
  ${If} $0 != 0
    DetailPrint "TavrioPrismService.exe install failed (status $0)."
    !insertmacro RollBackProgram
    SetErrorLevel 2
    Abort "The ${SERVICE_NAME} service could not be registered (status $0); see the details."
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${CONFIGURATOR_LINK}" "$INSTDIR\${CONFIGURATOR_EXE}"
  ${IfNot} ${FileExists} "$SMPROGRAMS\${CONFIGURATOR_LINK}"
    DetailPrint "Cannot create the Start-menu shortcut $SMPROGRAMS\${CONFIGURATOR_LINK}."
  ${EndIf}
  DetailPrint "Starting the ${SERVICE_NAME} service"
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SERVICE_NAME}'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The service did not start (sc start: status $0); it starts with Windows, or from the configurator."
    SetErrorLevel 3
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\TavrioPrismDeploy.ini"
    DetailPrint "Copy TavrioPrismDeploy.ini.example to TavrioPrismDeploy.ini in $INSTDIR and fill it in."
  ${EndIf}
SectionEnd

Section /o "Desktop shortcut to the configurator" SecDesktop
  CreateShortcut "$DESKTOP\${CONFIGURATOR_LINK}" "$INSTDIR\${CONFIGURATOR_EXE}"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "The connector service, the configurator and its Start-menu shortcut."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut to the configurator on the desktop of every user."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; --- uninstaller -----------------------------------------------------------------------

Section "un.Service and program" SecUnService
  SectionIn RO
  !insertmacro StopService
  ${If} $0 != "stopped"
    DetailPrint "The ${SERVICE_NAME} service did not stop within 300 seconds."
    SetErrorLevel 2
    Abort "The ${SERVICE_NAME} service did not stop; nothing was removed."
  ${EndIf}

  ${If} ${FileExists} "$INSTDIR\TavrioPrismService.exe"
    DetailPrint "Removing the ${SERVICE_NAME} service"
    nsExec::ExecToLog '"$INSTDIR\TavrioPrismService.exe" uninstall'
    Pop $0
  ${Else}
    StrCpy $0 "no program"
  ${EndIf}
  ${If} $0 != 0
    ; The program is gone or failed: the service manager removes the entry directly.
    nsExec::ExecToLog '"$SYSDIR\sc.exe" query ${SERVICE_NAME}'
    Pop $1
    ${If} $1 == 0
      nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE_NAME}'
      Pop $1
      ${If} $1 != 0
        DetailPrint "The ${SERVICE_NAME} service could not be removed (status $1)."
        SetErrorLevel 2
        Abort "The ${SERVICE_NAME} service could not be removed; nothing else was removed."
      ${EndIf}
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\${CONFIGURATOR_LINK}"
  Delete "$DESKTOP\${CONFIGURATOR_LINK}"
  Delete "$INSTDIR\TavrioPrismService.exe"
  Delete "$INSTDIR\TavrioPrismDeploy.ini.example"
  !insertmacro UninstallTavrioPrismConfigurator
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"                        ; stays while TavrioPrismDeploy.ini is in it
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${INSTALL_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OrvexSoftware\Tavrio"
  DeleteRegKey /ifempty HKLM "SOFTWARE\OrvexSoftware"
  DetailPrint "Kept unless removed below: $APPDATA\${DATA_SUBDIR}"
SectionEnd

Section /o "un.Settings, batch files and logs" SecPurge
  DetailPrint "Removing $APPDATA\${DATA_SUBDIR} and $INSTDIR\TavrioPrismDeploy.ini"
  RMDir /r "$APPDATA\${DATA_SUBDIR}"
  RMDir "$APPDATA\OrvexSoftware"
  Delete "$INSTDIR\TavrioPrismDeploy.ini"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
SectionEnd

; /PURGE ticks the data component (interactive: shown ticked; silent: applied).
Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPurge}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnService} "Stops and removes the service and its program."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPurge} "Also deletes the settings (with their passwords), batch files, logs and TavrioPrismDeploy.ini."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
