#!/usr/bin/env bash
# Drives the Windows installer under Wine, in a Wine prefix and home made
# for this run alone (so nothing of an earlier run counts) and removed at
# its end:
#
#   scripts/test-windows-installer.sh <Velmora-Setup-<version>.exe> [<dist folder>]
#
# <dist folder> is the folder the installer was made from (default: the
# Velmora folder beside the installer). Checked, in order:
#   - velmora.exe's icon (id 1) and version information, the installer's icon;
#   - a silent install (/S): the install folder holds exactly the dist folder
#     and the uninstaller, the Start-menu and desktop shortcuts, the
#     uninstall entry, the start-with-Windows value in the program's format;
#   - the installed program starts on its default data folder and answers
#     over its bridge; a channel is added;
#   - an upgrade (/S again) while it runs: the running copy ends, the files
#     are in place, the data folder and its cluster stay; a new start still
#     has the channel;
#   - the registered quiet uninstall, the program running: folder,
#     shortcuts, the uninstall entry and the start-with-Windows value gone,
#     the data folder kept;
#   - an install with /NODESKTOP /NOAUTOSTART, and an upgrade keeping those
#     choices; the uninstall with /REMOVEDATA removes the data folder too.
# Prints each step's time (the install and upgrade times among them).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "dùng: $0 <Velmora-Setup-<phiên bản>.exe> [<thư mục dist>]" >&2
  exit 2
fi
setup=$(realpath "$1")
dist=$(realpath "${2:-$(dirname "$setup")/Velmora}")
version=$(basename "$setup" | sed -n 's/^Velmora-Setup-\(.*\)\.exe$/\1/p')
[ -n "$version" ] || { echo "test-windows-installer: tên tệp cài đặt không có phiên bản: $setup" >&2; exit 2; }
[ -f "$dist/velmora.exe" ] || { echo "test-windows-installer: $dist không có velmora.exe" >&2; exit 2; }
for tool in wine wineserver curl python3; do
  command -v "$tool" >/dev/null || { echo "test-windows-installer: thiếu $tool" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/vlmr-installer-XXXXXX)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share XDG_CACHE_HOME=$tmp/home/.cache
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all
# No Linux menu entries or icons for the shortcuts, no Mono or Gecko set-up.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
unset VLMR_DATA_DIR VLMR_PG_DIR VLMR_FRONTEND_DIR
# The Windows desktop is this folder (Wine links it when making the prefix).
mkdir -p "$HOME/Desktop" "$WINEPREFIX"

running_pid=
cleanup() {
  [ -n "$running_pid" ] && kill -9 "$running_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

all_start=$(date +%s)
step_start=$all_start
step() {
  local now
  now=$(date +%s)
  [ "$step_start" = "$all_start" ] || echo "   ($((now - step_start)) s)"
  step_start=$now
  echo "== installer: $*"
}
fail() {
  echo "test-windows-installer: LỖI: $*" >&2
  for f in "$tmp"/run*.out "$tmp"/run*.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
seconds_since() { echo $(($(date +%s) - $1)); }

# ---- What the files carry --------------------------------------------------

step "resources (icon, version information)"
python3 scripts/windows/pe_resources.py "$dist/velmora.exe" --icon-id 1 \
  ProductName=Velmora "CompanyName=Ostrind Group" "FileDescription=Velmora - Ostrind Group" \
  "FileVersion=$version" "ProductVersion=$version" || fail "velmora.exe: biểu tượng hoặc thông tin phiên bản"
python3 scripts/windows/pe_resources.py "$setup" ProductName=Velmora "CompanyName=Ostrind Group" \
  "ProductVersion=$version" || fail "trình cài đặt: biểu tượng hoặc thông tin phiên bản"
echo "   installer: $(du -h "$setup" | cut -f1) ($(stat -c %s "$setup") bytes)"

# ---- The prefix --------------------------------------------------------------

step "a fresh Wine prefix"
wine cmd.exe /c exit >/dev/null 2>&1 || fail "Wine không khởi động được trong $WINEPREFIX"
users=$WINEPREFIX/drive_c/users
wuser=
for d in "$users"/*/; do
  d=$(basename "$d")
  [ "$d" = Public ] || { wuser=$d; break; }
done
[ -n "$wuser" ] || fail "không thấy thư mục người dùng trong $users"
win_local="C:\\users\\$wuser\\AppData\\Local"
local_dir=$users/$wuser/AppData/Local
inst=$local_dir/Programs/Velmora
win_inst="$win_local\\Programs\\Velmora"
data=$local_dir/Velmora
start_menu_lnk="$users/$wuser/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
desktop_lnk=$users/$wuser/Desktop/Velmora.lnk
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# Values of registry key $1 as its exported .reg file has them (strings
# unquoted and unescaped, "dword:…" as it stands), kept for reg_get;
# returns 1 when the key is missing. Read through `reg export` (UTF-16):
# what `reg query` prints is in the console's code page.
reg_load() {
  local file="$tmp/export.reg"
  rm -f "$file"
  : >"$tmp/key.txt"
  wine reg export "$1" "Z:${file//\//\\}" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | python3 -c '
import sys
for line in sys.stdin:
    line = line.rstrip("\n")
    if not line.startswith("\""):
        continue
    name, _, v = line[1:].partition("\"=")
    if v.startswith("\""):
        v = v[1:-1].replace("\\\"", "\"").replace("\\\\", "\\")
    print(name + "\t" + v)' >"$tmp/key.txt"
}
# Value $1 of the key reg_load read; returns 1 when it has none.
reg_get() {
  awk -F '\t' -v name="$1" '$1 == name { print substr($0, length(name) + 2); found = 1; exit }
    END { exit !found }' "$tmp/key.txt"
}
# Value $2 of key $1.
reg_value() {
  reg_load "$1" && reg_get "$2"
}

# The Linux processes of this prefix whose command line names $1.
prefix_processes() {
  local dir pid cmd
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    { cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline"); } 2>/dev/null || continue
    [[ "${cmd,,}" == *"${1,,}"* ]] || continue
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null || continue
    echo "$pid $cmd"
  done
}

# The install folder holds exactly the dist folder and the uninstaller.
check_files() {
  [ -f "$inst/uninstall.exe" ] || fail "$1: không có uninstall.exe"
  diff -r -q -x uninstall.exe "$dist" "$inst" >"$tmp/diff.txt" || {
    cat "$tmp/diff.txt" >&2
    fail "$1: thư mục cài đặt khác thư mục dist"
  }
}

pg_version=  # the cluster's PG_VERSION, once the program made it
check_data_kept() {
  [ -f "$pg_version" ] || fail "$1: cụm PostgreSQL trong thư mục dữ liệu đã mất"
  [ "$(cat "$data/giu-lai.txt" 2>/dev/null)" = "dữ liệu người dùng" ] || fail "$1: tệp đánh dấu trong thư mục dữ liệu đã mất"
}

# Starts the installed program head-less on its default data folder; sets
# $base (its address) and $jar (the session cookie) once its database is
# ready.
n_run=0
start_program() {
  n_run=$((n_run + 1))
  local out="$tmp/run$n_run.out" url i
  : >"$out"
  wine "$win_inst\\velmora.exe" --headless >"$out" 2>"$tmp/run$n_run.err" &
  running_pid=$!
  for ((i = 0; i < 120; i++)); do
    url=$(tr -d '\r' <"$out" | grep -o 'http://127\.0\.0\.1:[0-9]*/?k=[0-9a-f]*' | head -n 1) || true
    [ -n "$url" ] && break
    kill -0 "$running_pid" 2>/dev/null || fail "velmora.exe đã thoát trước khi in địa chỉ"
    sleep 1
  done
  [ -n "$url" ] || fail "velmora.exe không in địa chỉ sau 120 s"
  base=${url%%/\?k=*}
  jar="$tmp/cookies$n_run"
  curl -s -o /dev/null -c "$jar" "$url" || fail "không đổi được mã của địa chỉ lấy phiên"
  for ((i = 0; i < 180; i++)); do
    bridge GetStatus >"$tmp/status.json" 2>/dev/null || true
    grep -q '"db_ready":true' "$tmp/status.json" && return 0
    sleep 1
  done
  fail "cơ sở dữ liệu chưa sẵn sàng sau 180 s: $(cat "$tmp/status.json")"
}

# POSTs bridge method $1 with the JSON array $2 (default []), prints the reply.
bridge() {
  curl -s -f -b "$jar" -X POST -H 'Content-Type: application/json' -d "${2:-[]}" "$base/api/$1"
}

# Waits for the copy started by start_program to end (at most $1 s).
wait_program_gone() {
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    kill -0 "$running_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$running_pid" 2>/dev/null && fail "$2: velmora.exe vẫn chạy"
  wait "$running_pid" 2>/dev/null || true
  running_pid=
  [ -z "$(prefix_processes velmora.exe)$(prefix_processes postgres.exe)" ] ||
    fail "$2: còn tiến trình: $(prefix_processes velmora.exe; prefix_processes postgres.exe)"
}

# Runs the registered quiet uninstall with extra switches $1 and waits for
# it: the uninstaller copies itself away and runs from there, so the end
# is when the prefix has no program left (its server then exits).
quiet_uninstall() {
  local cmd exe
  cmd=$(reg_value "$uninst_key" QuietUninstallString) || fail "không có QuietUninstallString"
  [[ "$cmd" =~ ^\"([^\"]+)\"\ /S$ ]] || fail "QuietUninstallString lạ: $cmd"
  exe=${BASH_REMATCH[1]}
  # shellcheck disable=SC2086
  wine "$exe" /S $1 || fail "trình gỡ cài đặt trả về lỗi"
  timeout 90 wineserver -w || fail "trình gỡ cài đặt chưa xong sau 90 s"
}

# ---- Install -----------------------------------------------------------------

step "refused before Windows 10"
wine winecfg -v win7 >/dev/null 2>&1 || fail "winecfg -v win7"
wine "$setup" /S && fail "cài đặt im lặng trên Windows 7 không báo lỗi"
[ ! -e "$inst" ] || fail "cài đặt trên Windows 7 vẫn chép tệp"
wine winecfg -v win10 >/dev/null 2>&1 || fail "winecfg -v win10"

step "silent install"
t0=$(date +%s)
wine "$setup" /S || fail "cài đặt im lặng trả về lỗi"
echo "   install: $(seconds_since "$t0") s"
check_files "sau khi cài"
[ -f "$start_menu_lnk" ] || fail "không có lối tắt trong menu Start"
grep -aqi 'velmora\.exe' "$start_menu_lnk" || fail "lối tắt menu Start không trỏ tới velmora.exe"
[ -f "$desktop_lnk" ] || fail "không có lối tắt trên màn hình nền (mặc định có)"

# Value $1 of the key reg_load read is $2.
expect_value() {
  local got
  got=$(reg_get "$1") || fail "không có giá trị $1"
  [ "$got" = "$2" ] || fail "$1 = «$got», cần «$2»"
}
reg_load "$uninst_key" || fail "không có khóa $uninst_key"
expect_value DisplayName "Velmora"
expect_value DisplayVersion "$version"
expect_value Publisher "Ostrind Group"
expect_value DisplayIcon "$win_inst\\velmora.exe,0"
expect_value InstallLocation "$win_inst"
expect_value UninstallString "\"$win_inst\\uninstall.exe\""
expect_value QuietUninstallString "\"$win_inst\\uninstall.exe\" /S"
expect_value NoModify "dword:00000001"
expect_value NoRepair "dword:00000001"
size=$(reg_get EstimatedSize) || fail "không có EstimatedSize"
size_kb=$((16#${size#dword:}))
disk_kb=$(du -sk "$inst" | cut -f1)
((size_kb > disk_kb * 8 / 10 && size_kb < disk_kb * 12 / 10)) || fail "EstimatedSize $size_kb KB, thư mục $disk_kb KB"
# The program's own format: the quoted path, then --tray.
reg_load "$run_key" || fail "không có khóa $run_key"
expect_value Velmora "\"$win_inst\\velmora.exe\" --tray"

# ---- The installed program ------------------------------------------------------

step "the installed program (first start: its cluster is made)"
t0=$(date +%s)
start_program
echo "   database ready after $(seconds_since "$t0") s"
grep -q '"os":"windows"' "$tmp/status.json" || fail "GetStatus không nói os windows: $(cat "$tmp/status.json")"
grep -qF "\"version\":\"$version\"" "$tmp/status.json" || fail "GetStatus không có phiên bản $version: $(cat "$tmp/status.json")"
grep -qF '"data_dir":"C:\\users\\'"$wuser"'\\AppData\\Local\\Velmora\\DU_LIEU"' "$tmp/status.json" ||
  fail "thư mục dữ liệu không phải thư mục mặc định: $(cat "$tmp/status.json")"
pg_version=$(find "$data/DU_LIEU/POSTGRES" -name PG_VERSION -not -path '*/base/*' | head -n 1)
[ -n "$pg_version" ] || fail "không thấy cụm PostgreSQL trong $data/DU_LIEU/POSTGRES"
bridge AddChannels '["kenhgiulai"]' | grep -q '"added":\["kenhgiulai"\]' || fail "không thêm được kênh"
printf 'dữ liệu người dùng' >"$data/giu-lai.txt"

# ---- Upgrade while it runs ------------------------------------------------------

step "silent upgrade while the program runs"
t0=$(date +%s)
wine "$setup" /S || fail "nâng cấp im lặng trả về lỗi"
echo "   upgrade: $(seconds_since "$t0") s"
wait_program_gone 10 "sau khi nâng cấp"
check_files "sau khi nâng cấp"
check_data_kept "sau khi nâng cấp"
[ -f "$desktop_lnk" ] || fail "nâng cấp đã bỏ lối tắt trên màn hình nền"
reg_load "$run_key" || fail "không có khóa $run_key"
expect_value Velmora "\"$win_inst\\velmora.exe\" --tray"

step "the upgraded program on the same data"
start_program
bridge GetChannels | grep -q '"handle":"kenhgiulai"' || fail "kênh thêm trước khi nâng cấp đã mất"

# ---- Uninstall, keeping the data ------------------------------------------------

step "quiet uninstall while the program runs (data kept)"
t0=$(date +%s)
quiet_uninstall ""
echo "   uninstall: $(seconds_since "$t0") s"
wait_program_gone 1 "sau khi gỡ"
[ ! -e "$inst" ] || fail "thư mục cài đặt còn: $(ls -A "$inst")"
[ ! -e "$start_menu_lnk" ] || fail "lối tắt menu Start còn"
[ ! -e "$desktop_lnk" ] || fail "lối tắt màn hình nền còn"
reg_value "$uninst_key" DisplayName >/dev/null && fail "khóa Uninstall\\Velmora còn"
reg_value "$run_key" Velmora >/dev/null && fail "giá trị Run\\Velmora còn"
check_data_kept "sau khi gỡ"

# ---- The switches; removing the data -----------------------------------------------

step "install with /NODESKTOP /NOAUTOSTART, then an upgrade keeping them"
wine "$setup" /S /NODESKTOP /NOAUTOSTART || fail "cài đặt với /NODESKTOP /NOAUTOSTART trả về lỗi"
check_files "cài lại"
[ -f "$start_menu_lnk" ] || fail "cài lại: không có lối tắt trong menu Start"
[ ! -e "$desktop_lnk" ] || fail "/NODESKTOP: vẫn có lối tắt trên màn hình nền"
reg_value "$run_key" Velmora >/dev/null && fail "/NOAUTOSTART: vẫn có giá trị Run\\Velmora"
wine "$setup" /S || fail "nâng cấp im lặng trả về lỗi"
[ ! -e "$desktop_lnk" ] || fail "nâng cấp đã thêm lối tắt màn hình nền mà lần cài trước bỏ"
reg_value "$run_key" Velmora >/dev/null && fail "nâng cấp đã thêm giá trị Run mà lần cài trước bỏ"
check_data_kept "cài lại"

step "quiet uninstall with /REMOVEDATA"
quiet_uninstall /REMOVEDATA
[ ! -e "$inst" ] || fail "/REMOVEDATA: thư mục cài đặt còn"
[ ! -e "$data" ] || fail "/REMOVEDATA: thư mục dữ liệu còn: $(ls -A "$data")"
reg_value "$uninst_key" DisplayName >/dev/null && fail "/REMOVEDATA: khóa Uninstall\\Velmora còn"

step "done"
echo "== installer: $(seconds_since "$all_start") s in all"
