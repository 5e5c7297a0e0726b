; The Windows installer of Velmora, built by scripts/build-windows.sh with
; NSIS (makensis) from the folder it lays out:
;
;   makensis -DVERSION=2.2.0 -DDIST=<dist/windows/Velmora> -DICON=<velmora.ico> \
;            -DFILES=<files.nsh> -DOUTFILE=<Velmora-Setup-2.2.0.exe> velmora.nsi
;
; FILES is an include made beside it with the macro REMOVE_PROGRAM_FILES,
; which removes each top-level file and folder of DIST from $INSTDIR (the
; program's own files: before an upgrade copies, and in the uninstaller).
;
; Per user, without administrator rights, into %LOCALAPPDATA%\Programs\Velmora.
; The data (%LOCALAPPDATA%\Velmora, its DU_LIEU with the database) is never
; touched by an install or an upgrade, and kept by the uninstaller unless
; the user asks for its removal.
;
; Silent use (/S):
;   installer:   /NODESKTOP     no desktop shortcut (made by default)
;                /NOAUTOSTART   no start with Windows (on by default, as the
;                               program's own setting is)
;                /DESKTOP, /AUTOSTART  the same the other way, e.g. for an
;                               upgrade that should add what the first
;                               install left out (an upgrade otherwise keeps
;                               what the earlier install has)
;   uninstaller: /REMOVEDATA    also removes %LOCALAPPDATA%\Velmora (kept
;                               otherwise)

!ifndef VERSION | DIST | ICON | FILES | OUTFILE
  !error "Cần -DVERSION, -DDIST, -DICON, -DFILES và -DOUTFILE (xem scripts/build-windows.sh)"
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinVer.nsh
!include "${FILES}"


!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PUBLISHER "Ostrind Group"

Name "Velmora"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velmora"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel user
BrandingText "Velmora ${VERSION} - ${PUBLISHER}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Mở Velmora"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Vietnamese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "ProductName" "Velmora"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "FileDescription" "Cài đặt Velmora - ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "LegalCopyright" "© ${PUBLISHER}"

; ---- A running copy ------------------------------------------------------------
; Files in use cannot be replaced or removed: the copy running from the
; folder is asked to end (`velmora.exe --quit` hands the request to it and
; returns once it has stopped its services and its private server, or fails
; after 15 s), then the program's files are waited for until they can be
; written (the processes still end after that). The data folder stays as
; it is.
!macro STOP_RUNNING un
Function ${un}FileFree  ; $0 a file: pushes 1 when it is absent or writable
  ${IfNot} ${FileExists} "$0"
    Push 1
    Return
  ${EndIf}
  ClearErrors
  FileOpen $1 "$0" a
  ${If} ${Errors}
    Push 0
  ${Else}
    FileClose $1
    Push 1
  ${EndIf}
FunctionEnd

Function ${un}StopRunning
  ${IfNot} ${FileExists} "$INSTDIR\velmora.exe"
    Return
  ${EndIf}
  DetailPrint "Đóng Velmora nếu đang chạy…"
  nsExec::ExecToLog '"$INSTDIR\velmora.exe" --quit'
  Pop $2
  retry:
  StrCpy $3 0
  ${Do}
    StrCpy $4 1
    ${ForEach} $5 0 2 + 1
      ${If} $5 == 0
        StrCpy $0 "$INSTDIR\velmora.exe"
      ${ElseIf} $5 == 1
        StrCpy $0 "$INSTDIR\pg\velmora-pgsup.exe"
      ${Else}
        StrCpy $0 "$INSTDIR\pg\dist\bin\postgres.exe"
      ${EndIf}
      Call ${un}FileFree
      Pop $6
      ${If} $6 == 0
        StrCpy $4 0
      ${EndIf}
    ${Next}
    ${If} $4 == 1
      Return
    ${EndIf}
    IntOp $3 $3 + 1
    ${If} $3 > 100  ; 20 s
      ${ExitDo}
    ${EndIf}
    Sleep 200
  ${Loop}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Velmora vẫn đang chạy (lệnh thoát trả về $2). Hãy thoát Velmora (biểu tượng dưới khay → Thoát) rồi bấm Thử lại." \
    /SD IDCANCEL IDRETRY retry
  Abort "Velmora vẫn đang chạy: chưa thay được các tệp của chương trình."
FunctionEnd
!macroend
!insertmacro STOP_RUNNING ""
!insertmacro STOP_RUNNING "un."

; ---- Install ----------------------------------------------------------------------

Section "Velmora (bắt buộc)" SecMain
  SectionIn RO
  SetShellVarContext current
  Call StopRunning
  ; What this version ships replaces what the folder holds under the same
  ; names, folders whole, so nothing of an earlier version stays among them.
  !insertmacro REMOVE_PROGRAM_FILES
  SetOutPath "$INSTDIR"
  File /r "${DIST}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Velmora.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0 \
    SW_SHOWNORMAL "" "Velmora - ${PUBLISHER}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Velmora"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Lối tắt trên màn hình nền" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Velmora.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0 \
    SW_SHOWNORMAL "" "Velmora - ${PUBLISHER}"
SectionEnd

; The program's own entry (its setting "Tự mở cùng Windows" writes the same
; value each time it connects to its database): the quoted path, then --tray.
Section "Tự mở cùng Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "Velmora" '"$INSTDIR\velmora.exe" --tray'
SectionEnd

Section "-finish"
  SetShellVarContext current
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\Velmora.lnk"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    DeleteRegValue HKCU "${RUN_KEY}" "Velmora"
  ${EndIf}
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "Chương trình Velmora và máy chủ PostgreSQL riêng của nó. Dữ liệu (%LOCALAPPDATA%\Velmora) được giữ nguyên khi cài lại hoặc nâng cấp."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Lối tắt Velmora trên màn hình nền."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Velmora tự mở khi đăng nhập Windows, chạy ẩn dưới khay, bộ quét chạy ngầm. Có thể đổi sau trong Cài đặt của Velmora."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; An upgrade keeps what the earlier install chose; a first install makes the
; desktop shortcut and starts with Windows. The switches above override both.
Function .onInit
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "Velmora cần Windows 10 hoặc mới hơn (64-bit)." /SD IDOK
    Abort
  ${EndIf}
  SetShellVarContext current
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
    ${IfNot} ${FileExists} "$DESKTOP\Velmora.lnk"
      !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
    ClearErrors
    ReadRegStr $1 HKCU "${RUN_KEY}" "Velmora"
    ${If} ${Errors}
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DESKTOP" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NOAUTOSTART" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

; ---- Uninstall --------------------------------------------------------------------

Section "un.Velmora (bắt buộc)" UnSecMain
  SectionIn RO
  SetShellVarContext current
  Call un.StopRunning
  Delete "$SMPROGRAMS\Velmora.lnk"
  Delete "$DESKTOP\Velmora.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Velmora"
  !insertmacro REMOVE_PROGRAM_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Section /o "un.Xóa cả dữ liệu" UnSecData
  SetShellVarContext current
  DetailPrint "Xóa dữ liệu: $LOCALAPPDATA\Velmora"
  RMDir /r "$LOCALAPPDATA\Velmora"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecMain} "Chương trình, các lối tắt và mục tự mở cùng Windows."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "Xóa luôn thư mục dữ liệu $LOCALAPPDATA\Velmora: kênh, video, cảnh báo, cài đặt, nhật ký và các bản sao lưu. Không lấy lại được. Bỏ chọn để giữ dữ liệu cho lần cài sau."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
