; The Windows installer: a per-user installation (no administrator prompt) under the user's
; local programs folder, the Start-menu shortcut with the application user model id, the sign-in
; URL scheme under HKCU\Software\Classes, the entry in the installed-programs list and the
; uninstaller. Built by make_installer.cmake, which passes every value below with -D.
;
; Switches, besides NSIS's own /S (quiet) and /D=<folder> (last, unquoted):
;   /P        passive: progress only, no question, the window closes by itself
;   /UPDATE   an update over an installed copy: the installed folder is kept, nothing that the
;             first installation asked is asked again, and a running copy is waited for
; The uninstaller takes /S and /KEEPDATA (keep the user's web data in a quiet uninstallation).

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user
SetCompressor /SOLID lzma

!macro quorvane_require NAME
  !ifndef ${NAME}
    !error "${NAME} is not defined: build the installer through make_installer.cmake"
  !endif
!macroend
!insertmacro quorvane_require VERSION         ; 1.3.3
!insertmacro quorvane_require APP_IDENTIFIER  ; com.quorvane.app: URL scheme, user model id, key names
!insertmacro quorvane_require PRODUCT_NAME    ; Quorvane
!insertmacro quorvane_require PUBLISHER
!insertmacro quorvane_require PROGRAM         ; file name of the program in the payload
!insertmacro quorvane_require PAYLOAD_NSH     ; the payload's File and Delete lines
!insertmacro quorvane_require ICON
!insertmacro quorvane_require OUTFILE
!insertmacro quorvane_require WEB_DATA_DIR    ; under $LOCALAPPDATA: the web view's user data

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh
!include "${PAYLOAD_NSH}"

!ifdef SIGN_COMMAND
  ; The finished installer and the uninstaller it carries are signed as they are written:
  ; SIGN_COMMAND is cmake with the signing settings, SIGN_SCRIPT the script that signs FILE.
  !finalize '${SIGN_COMMAND} -DFILE="%1" -P "${SIGN_SCRIPT}"' = 0
  !uninstfinalize '${SIGN_COMMAND} -DFILE="%1" -P "${SIGN_SCRIPT}"' = 0
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${APP_IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
; The payload's file names, one a line: what an update or the uninstaller removes of this
; installation, whichever version made it.
!define FILE_LIST "$INSTDIR\installed-files.txt"
; The Evergreen WebView2 Runtime's client id, under which its version ("pv") is registered.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; How long an update waits for the running copy to end (it does so at once, after starting us).
!define WAIT_STEPS 240  ; x 250 ms

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT_NAME}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey FileDescription "${PRODUCT_NAME} Setup"
VIAddVersionKey LegalCopyright "${PUBLISHER}"

Var Passive
Var Update

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenAsked
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenAsked
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenAsked
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; A running program's file cannot be opened for writing: that is how a running copy is seen,
; whatever started it. An update waits for it to end; otherwise the user is asked to close it.
!macro quorvane_wait_for_running_copy UN
Function ${UN}WaitForRunningCopy
  Push $0
  Push $1
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    ${If} $Update == 1
    ${AndIf} $1 < ${WAIT_STEPS}
      ${If} $1 == 0
        DetailPrint "Waiting for ${PRODUCT_NAME} to close"
      ${EndIf}
      IntOp $1 $1 + 1
      Sleep 250
      ${Continue}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT_NAME} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY +3
    SetErrorLevel 2
    Quit
    StrCpy $1 0
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro quorvane_wait_for_running_copy ""
!insertmacro quorvane_wait_for_running_copy "un."

; Removing the files a listed installation put in $INSTDIR: plain names only, so that a damaged
; list cannot reach outside the folder.
!macro quorvane_remove_listed_files UN
Function ${UN}RemoveListedFiles
  Push $0
  Push $1
  Push $2
  Push $3
  ClearErrors
  FileOpen $0 "${FILE_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $0 $1
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${TrimNewLines} "$1" $1
      ${If} $1 == ""
      ${OrIf} $1 == "."
      ${OrIf} $1 == ".."
        ${Continue}
      ${EndIf}
      StrCpy $2 0
      ${Do}
        StrCpy $3 $1 1 $2
        ${If} $3 == ""
          Delete "$INSTDIR\$1"
          ${Break}
        ${EndIf}
        ${If} $3 == "\"
        ${OrIf} $3 == "/"
        ${OrIf} $3 == ":"
          ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
      ${Loop}
    ${Loop}
    FileClose $0
  ${EndIf}
  Delete "${FILE_LIST}"
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro quorvane_remove_listed_files ""
!insertmacro quorvane_remove_listed_files "un."

; The Evergreen runtime registers its version per machine (32-bit view) or per user; "0.0.0.0"
; or nothing means it is not there.
Function HasWebView2Runtime
  Push $0
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  StrCpy $Update 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}

  Call HasWebView2Runtime
  Pop $0
  ; Asked at the first installation only: an update goes ahead as the user chose then.
  ${If} $0 == 0
  ${AndIf} $Passive == 0
  ${AndIf} $Update == 0
  ${AndIfNot} ${Silent}
    ; A caption of its own, so that the question can be told from the wizard's windows.
    System::Call 'user32::MessageBoxW(p 0, t "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Get it from ${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\nInstall ${PRODUCT_NAME} anyway?", t "WebView2 Runtime missing", i 0x31) i .r1'
    ${If} $1 != 1  ; IDOK
      SetErrorLevel 1
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipWhenAsked
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; The shortcut carries the application user model id, under which the program's toasts are shown.
Function CreateShortcutWithUserModelId
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    ${IShellLink::SetPath} $0 '("$INSTDIR\${PROGRAM}")'
    ${IShellLink::SetWorkingDirectory} $0 '("$INSTDIR")'
    ${IShellLink::SetIconLocation} $0 '("$INSTDIR\${PROGRAM}", 0)'
    ${IShellLink::SetDescription} $0 '("${PRODUCT_NAME}")'
    ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}", .r1)'
    ${If} $1 P<> 0
      ; PROPVARIANT of VT_LPWSTR: the type, three reserved words, the string's address.
      System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_IDENTIFIER}")p.r4'
      System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r2'
      System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, p r4, p 0)p.r3'
      ${IPropertyStore::SetValue} $1 '($2, $3)'
      ${IPropertyStore::Commit} $1 ""
      System::Free $2
      System::Free $3
      System::Free $4
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}", .r1)'
    ${If} $1 P<> 0
      ${IPersistFile::Save} $1 '("${SHORTCUT}", 1)'
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::Release} $0 ""
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "${PRODUCT_NAME}" SectionProgram
  SectionIn RO
  Call WaitForRunningCopy
  Call HasWebView2Runtime
  Pop $0
  ${If} $0 == 0
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed; get it from ${WEBVIEW2_DOWNLOAD}"
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; What an earlier version installed goes first, so that files it had and this one has not
  ; do not stay behind.
  Call RemoveListedFiles
  !insertmacro quorvane_install_payload
  FileOpen $0 "${FILE_LIST}" w
  !insertmacro quorvane_list_payload $0
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The sign-in URL scheme: the system starts the program with the callback URL.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT_NAME}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'

  Call CreateShortcutWithUserModelId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Explorer and the shell re-read class registrations.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'  ; SHCNE_ASSOCCHANGED

  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
SectionEnd

Section "un.${PRODUCT_NAME}" SectionUninstallProgram
  SectionIn RO
  Call un.WaitForRunningCopy
  Call un.RemoveListedFiles
  !insertmacro quorvane_remove_payload
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"

  ; The scheme is taken away only while it still opens this copy.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${PROGRAM}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "un.Your ${PRODUCT_NAME} data (sign-in, cookies, cache)" SectionWebData
  RMDir /r "$LOCALAPPDATA\${WEB_DATA_DIR}"
SectionEnd

; After the sections, whose indexes it uses.
Function un.onInit
  SetShellVarContext current
  StrCpy $Update 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/KEEPDATA" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionWebData}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionUninstallProgram} "The program, its shortcut, its sign-in link handler and its entry in the list of installed programs."
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionWebData} "What the dashboard keeps on this computer. Clear the box to keep it for a later installation."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
