; The Windows setup program, built by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DBINDIR=out\windows -DICON=app.ico -DNOTICE=copyright
;            -DOUTFILE=ztserver-1.0.0-setup.exe ztserver.nsi
;
; For all users into Program Files (administrator rights) or for the current user alone into
; the user's own programs folder (no administrator rights): the two programs, a Start-menu
; entry, the uninstaller listed in Apps & features, optionally the Run value that starts the
; program with Windows (the value the program writes itself), and an inbound firewall rule for
; the program so that phones reach it on the first run.
;
; Silent use: setup.exe /S [/AllUsers | /CurrentUser] [/NoAutorun] [/D=FOLDER]
;             uninstall.exe /S
; The settings (%APPDATA%\ZtServer, or a .\data folder the user keeps beside the program) are
; never removed.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "ZtServer"
!define DISPLAY_NAME "Zentap服务器"
!define PUBLISHER "Zentap 开发组"
!define WEBSITE "http://www.zentap.example.com"
!define HELP_PAGE "http://www.zentap.example.com/help.html"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZtServer"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "ZtServer"
!define FIREWALL_RULE "ZtServer"
!define SHORTCUT "$SMPROGRAMS\${DISPLAY_NAME}.lnk"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; An installation is found again (its mode and folder) through its Uninstall key.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_FUNCTION InstallModeChosen
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
BrandingText "${PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${DISPLAY_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${DISPLAY_NAME} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString SectionProgram ${LANG_SIMPCHINESE} "${DISPLAY_NAME}"
LangString SectionProgram ${LANG_ENGLISH} "${DISPLAY_NAME}"
LangString SectionAutorun ${LANG_SIMPCHINESE} "开机自动运行"
LangString SectionAutorun ${LANG_ENGLISH} "Start with Windows"
LangString FirewallFailed ${LANG_SIMPCHINESE} "未能添加防火墙规则：首次运行时请在 Windows 的提示中允许本程序。"
LangString FirewallFailed ${LANG_ENGLISH} "The firewall rule could not be added: allow the program when Windows asks on its first run."

Var NoAutorun

Section "$(SectionProgram)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BINDIR}\ztserver.exe"
  File "${BINDIR}\ztphone.exe"
  File "/oname=copyright.txt" "${NOTICE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\ztserver.exe" "" "$INSTDIR\ztserver.exe" 0

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ztserver.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "${HELP_PAGE}"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The firewall takes rules from administrators only; without one, Windows asks the user on
  ; the program's first run instead. Private and domain networks: on a network the user called
  ; public, strangers' phones stay out.
  ${If} $MultiUser.InstallMode == "AllUsers"
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}" program="$INSTDIR\ztserver.exe"'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\ztserver.exe" enable=yes profile=private,domain'
    Pop $0
    ${If} $0 != 0
      DetailPrint "$(FirewallFailed)"
    ${EndIf}
  ${EndIf}
SectionEnd

; The value the program itself writes or removes at exit (its "开机自动运行"): the machine's Run
; key, which only an installation for all users may write.
Section "$(SectionAutorun)" SecAutorun
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" "$INSTDIR\ztserver.exe"
SectionEnd

Section "Uninstall"
  ${If} $MultiUser.InstallMode == "AllUsers"
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}" program="$INSTDIR\ztserver.exe"'
    Pop $0
  ${EndIf}
  ; Only the entry that starts this copy.
  ReadRegStr $0 HKLM "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == "$INSTDIR\ztserver.exe"
    DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\ztserver.exe"
  Delete "$INSTDIR\ztphone.exe"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: settings kept in a .\data folder beside the program stay, and with them the folder.
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Function .onInit
  StrCpy $NoAutorun 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NoAutorun" $R1
  ${IfNot} ${Errors}
    StrCpy $NoAutorun 1
  ${EndIf}
  !insertmacro MULTIUSER_INIT
FunctionEnd

; After the mode is set (at start and on the mode page): the Run value is the machine's, so the
; choice is offered only to an installation for all users.
Function InstallModeChosen
  ${If} $MultiUser.InstallMode == "AllUsers"
  ${AndIf} $NoAutorun == 0
    SectionSetFlags ${SecAutorun} ${SF_SELECTED}
  ${ElseIf} $MultiUser.InstallMode == "AllUsers"
    SectionSetFlags ${SecAutorun} 0
  ${Else}
    SectionSetFlags ${SecAutorun} ${SF_RO}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd
