#!/usr/bin/env bash
# Builds Velmora for 64-bit Windows on this Debian machine and lays out the
# folder that runs on Windows as it is:
#
#   dist/windows/Velmora/
#     velmora.exe           the program (head-less entry for now), front end inside
#     libpq.dll             the database client it links against
#     pg/velmora-pgsup.exe  the private server's supervisor
#     pg/dist/{bin,lib,share}  PostgreSQL 15 (postgres, initdb, pg_ctl, psql,
#                           createdb, pg_dump, their DLLs and data files)
#
# and its installer dist/windows/Velmora-Setup-<version>.exe (NSIS).
#
# The Windows libraries come from scripts/windows-deps.sh (built once into
# a cache outside the clone). The compiler cache is shared with the Linux
# build. VLMR_WIN_BUILD names the build folder (default build-windows),
# VLMR_WIN_JOBS the parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

PREFIX=$(scripts/windows-deps.sh --print-prefix)
BUILD=${VLMR_WIN_BUILD:-build-windows}
JOBS=${VLMR_WIN_JOBS:-2}
OUT=dist/windows/Velmora
HOST=x86_64-w64-mingw32

root=$PWD
. scripts/ccache-env.sh

start=$(date +%s)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVELMORA_WIN_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF "${VELMORA_CCACHE_FLAGS[@]}" >/dev/null
ninja -C "$BUILD" -j"$JOBS" velmora velmora-pgsup

rm -rf "$OUT"
mkdir -p "$OUT/pg/dist"
cp "$BUILD/bin/velmora.exe" "$OUT/"
cp "$BUILD/bin/velmora-pgsup.exe" "$OUT/pg/"
cp "$PREFIX/pgsql/bin/libpq.dll" "$OUT/"
# The server bundle without what only building against it needs.
# The server bundle: the programs the private server, its set-up and the
# backups run, the DLLs they load, the server's modules and data files.
mkdir -p "$OUT/pg/dist/bin"
for prog in postgres initdb pg_ctl psql createdb pg_dump pg_restore; do
  cp "$PREFIX/pgsql/bin/$prog.exe" "$OUT/pg/dist/bin/"
done
cp "$PREFIX/pgsql/bin/libpq.dll" "$OUT/pg/dist/bin/"
cp -r "$PREFIX/pgsql/lib" "$PREFIX/pgsql/share" "$OUT/pg/dist/"
rm -rf "$OUT/pg/dist/lib/pgxs" "$OUT/pg/dist/lib/pkgconfig" "$OUT"/pg/dist/lib/lib{ecpg,ecpg_compat,pgtypes}.dll
find "$OUT/pg/dist/lib" -name '*.a' -delete
find "$OUT" \( -name '*.exe' -o -name '*.dll' \) -exec $HOST-strip --strip-unneeded {} +

# Every DLL a program or module names must be a system one or shipped.
missing=0
while IFS= read -r f; do
  dir=$(dirname "$f")
  for dll in $($HOST-objdump -p "$f" | awk '/DLL Name:/ {print $3}'); do
    case "${dll,,}" in
      kernel32.dll | user32.dll | advapi32.dll | ws2_32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
        bcrypt.dll | crypt32.dll | secur32.dll | iphlpapi.dll | userenv.dll | wldap32.dll | normaliz.dll | \
        msvcrt.dll | shlwapi.dll | gdi32.dll | comdlg32.dll | comctl32.dll | version.dll | dbghelp.dll | \
        netapi32.dll | \
        ntdll.dll | api-ms-win-*) ;;
      *)
        # Windows finds a DLL beside the program or in the folders on PATH
        # (pg/dist/bin for the server's modules), by any letter case.
        if ! ls "$dir" "$OUT/pg/dist/bin" | grep -qixF "$dll"; then
          echo "build-windows: $f cần $dll mà thư mục không có" >&2
          missing=1
        fi
        ;;
    esac
  done
done < <(find "$OUT" \( -name '*.exe' -o -name '*.dll' \))
((missing)) && exit 1

echo "build-windows: $OUT ($(du -sh "$OUT" | cut -f1), velmora.exe $(du -h "$OUT/velmora.exe" | cut -f1)) sau $(($(date +%s) - start)) s"

# The installer of that folder (scripts/windows/velmora.nsi, NSIS from
# Debian's package nsis, which scripts/windows-deps.sh installs): per user,
# no administrator rights, the data folder kept across upgrades.
start=$(date +%s)
command -v makensis >/dev/null || { echo "build-windows: thiếu makensis (gói nsis; scripts/windows-deps.sh cài nó)" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-windows: không đọc được phiên bản ($version)" >&2; exit 1; }
# The folder's top-level files and folders, which an upgrade replaces and
# the uninstaller removes (nothing else of the install folder).
files="$root/$BUILD/installer/files.nsh"
mkdir -p "$(dirname "$files")"
{
  echo '!macro REMOVE_PROGRAM_FILES'
  for entry in "$OUT"/*; do
    name=$(basename "$entry")
    if [[ -d "$entry" ]]; then echo "  RMDir /r \"\$INSTDIR\\$name\""; else echo "  Delete \"\$INSTDIR\\$name\""; fi
  done
  echo '!macroend'
} >"$files"
setup="dist/windows/Velmora-Setup-$version.exe"
rm -f dist/windows/Velmora-Setup-*.exe
makensis -V1 -WX -DVERSION="$version" -DDIST="$root/$OUT" -DICON="$root/cmake/windows/velmora.ico" \
  -DFILES="$files" -DOUTFILE="$root/$setup" scripts/windows/velmora.nsi
echo "build-windows: $setup ($(du -h "$setup" | cut -f1)) sau $(($(date +%s) - start)) s"
