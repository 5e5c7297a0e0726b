#!/usr/bin/env bash
# Builds the libraries the Windows program needs, with the MinGW-w64 cross
# compiler, from Debian's own source packages (the versions pinned below),
# into a prefix outside the clone that is named after those versions: a
# second run finds everything built and does nothing. Each library is
# marked done on its own, so an interrupted run resumes where it stopped.
#
#   scripts/windows-deps.sh                 builds what is missing, prints nothing else
#   scripts/windows-deps.sh --print-prefix  the same, then prints the prefix
#
# VLMR_WIN_CACHE moves the cache (default /var/cache/velmora-win): it holds
# the downloaded sources (src/) and one prefix per set of versions.
# VLMR_WIN_JOBS sets make's parallelism (default 2).
set -euo pipefail

print_prefix=0
[[ "${1:-}" == "--print-prefix" ]] && print_prefix=1

HOST=x86_64-w64-mingw32
JOBS=${VLMR_WIN_JOBS:-2}
CACHE=${VLMR_WIN_CACHE:-/var/cache/velmora-win}

# Source package versions of Debian 12 (bookworm).
PG_V=15.18-0+deb12u1
CURL_V=7.88.1-10+deb12u15
ARCHIVE_V=3.6.2-1+deb12u4
RE2_V=20220601+dfsg-1
UTF8PROC_V=2.8.0-1
HTTPLIB_V=0.11.4+ds-1+deb12u1
# Raised when a recipe below changes what it builds.
RECIPE=1

log() { echo "windows-deps: $*" >&2; }

# ---- Tools ------------------------------------------------------------------
# (nsis: makensis, which builds the installer in scripts/build-windows.sh)

PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  dpkg-dev cmake ninja-build make perl python3 unicode-data pkg-config libc-bin
  nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev libcpp-httplib-dev googletest nsis)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The source packages come from a deb-src entry for the same archive as the
# binary packages.
SRC_LIST=/etc/apt/sources.list.d/velmora-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  uri=$(awk '/^URIs:/ && !/security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  key=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  uri=${uri:-http://deb.debian.org/debian}
  key=${key:-/usr/share/keyrings/debian-archive-keyring.gpg}
  log "thêm nguồn deb-src ($uri)"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$uri" "$key" >"$SRC_LIST"
  need_update=1
fi
if ((${#missing[@]})) || ((need_update)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Cần quyền root để cài gói (chạy lại với sudo)." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq -o DPkg::Lock::Timeout=600
  if ((${#missing[@]})); then
    log "cài ${missing[*]}"
    apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
  fi
fi

CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
hdr_versions=$(dpkg-query -W -f='${Package}=${Version}\n' nlohmann-json3-dev libfmt-dev \
  libhowardhinnant-date-dev libcpp-httplib-dev libz-mingw-w64-dev googletest unicode-data)
key_text="recipe=$RECIPE
$($CXX --version | head -1)
postgresql-15=$PG_V curl=$CURL_V libarchive=$ARCHIVE_V re2=$RE2_V utf8proc=$UTF8PROC_V
$hdr_versions"
KEY=w64-$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
PREFIX=$CACHE/$KEY
SRC=$CACHE/src
BUILD=$CACHE/build-$KEY
mkdir -p "$PREFIX" "$SRC"

done_mark() { echo "$PREFIX/.done-$1"; }
is_done() { [[ -e $(done_mark "$1") ]]; }
mark_done() { : >"$(done_mark "$1")"; }

# Test programs are never run while configuring (a cross build cannot
# run them); where a library asks, the answer is given on its command line.
# Unpacks a Debian source package (Debian's patches applied) into the build
# folder, downloading it into the cache first when needed.
unpack() {
  local pkg=$1 ver=$2 dir=$BUILD/$1
  local dsc=$SRC/${pkg}_${ver#*:}.dsc
  if [[ ! -e $dsc ]]; then
    log "tải mã nguồn $pkg $ver"
    (cd "$SRC" && apt-get source --download-only -qq "$pkg=$ver" >/dev/null 2>&1) ||
      (cd "$SRC" && apt-get source --download-only "$pkg=$ver")
  fi
  rm -rf "$dir"
  mkdir -p "$BUILD"
  dpkg-source --no-copy -x "$dsc" "$dir" >/dev/null 2>&1 || dpkg-source --no-copy -x "$dsc" "$dir"
  echo "$dir"
}

TOOLCHAIN=$BUILD/toolchain.cmake
write_toolchain() {
  mkdir -p "$BUILD"
  cat >"$TOOLCHAIN" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH $PREFIX /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

cmake_build() {
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.log" 2>&1 ||
    { tail -40 "$bld.log" >&2; return 1; }
  ninja -C "$bld" -j"$JOBS" install >>"$bld.log" 2>&1 || { tail -40 "$bld.log" >&2; return 1; }
}

# ---- Libraries ----------------------------------------------------------------

start_all=$(date +%s)

# zlib and the header-only libraries are copied in, so the prefix is the
# only place the Windows build looks (never /usr/include, whose Linux
# headers would shadow MinGW's). Only the static zlib: no zlib1.dll to ship.
if ! is_done headers; then
  mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  cp /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$PREFIX/include/"
  cp /usr/$HOST/lib/libz.a "$PREFIX/lib/"
  cp -r /usr/include/nlohmann /usr/include/fmt /usr/include/date "$PREFIX/include/"
  cp /usr/include/httplib.h "$PREFIX/include/"
  mkdir -p "$PREFIX/src"
  rm -rf "$PREFIX/src/googletest"
  cp -r /usr/src/googletest "$PREFIX/src/googletest"
  mark_done headers
fi

write_toolchain

if ! is_done utf8proc; then
  log "utf8proc $UTF8PROC_V"
  s=$(unpack utf8proc "$UTF8PROC_V")
  cmake_build "$s" "$s/_build" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  cat >"$PREFIX/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$PREFIX
Name: libutf8proc
Description: UTF-8 processing (static)
Version: ${UTF8PROC_V%%-*}
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
Libs: -L\${prefix}/lib -lutf8proc
EOF
  mark_done utf8proc
fi

if ! is_done re2; then
  log "re2 $RE2_V"
  s=$(unpack re2 "$RE2_V")
  # Debian's source leaves out the generated tables; they are made from
  # the unicode-data package, as Debian's own build does.
  (cd "$s" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_build "$s" "$s/_build" -DRE2_BUILD_TESTING=OFF
  cat >"$PREFIX/lib/pkgconfig/re2.pc" <<EOF
prefix=$PREFIX
Name: re2
Description: RE2 regular expressions (static)
Version: ${RE2_V%%+*}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lre2
EOF
  mark_done re2
fi

if ! is_done libarchive; then
  log "libarchive $ARCHIVE_V"
  s=$(unpack libarchive "$ARCHIVE_V")
  # Only the static library is built (the shared one would double the
  # work): nothing more to ship.
  cmake -S "$s" -B "$s/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_WERROR=OFF -DENABLE_CNG=ON -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$PREFIX/lib/libz.a" >"$s/_build.log" 2>&1 ||
    { tail -40 "$s/_build.log" >&2; exit 1; }
  ninja -C "$s/_build" -j"$JOBS" archive_static >>"$s/_build.log" 2>&1 || { tail -40 "$s/_build.log" >&2; exit 1; }
  cp "$s/libarchive/archive.h" "$s/libarchive/archive_entry.h" "$PREFIX/include/"
  cp "$s/_build/libarchive/libarchive_static.a" "$PREFIX/lib/libarchive.a"
  cat >"$PREFIX/lib/pkgconfig/libarchive.pc" <<EOF
prefix=$PREFIX
Name: libarchive
Description: multi-format archive library (static; zip, tar, gzip)
Version: ${ARCHIVE_V%%-*}
Cflags: -I\${prefix}/include -DLIBARCHIVE_STATIC
Libs: -L\${prefix}/lib -larchive -lz -lbcrypt
EOF
  mark_done libarchive
fi

if ! is_done curl; then
  log "curl $CURL_V"
  s=$(unpack curl "$CURL_V")
  cmake_build "$s" "$s/_build" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"
  mark_done curl
fi

# cpp-httplib: Debian's header is the declarations half of the library;
# the other half is compiled here from the same source, split the same way,
# with the defines the program is compiled with (the classes must agree).
if ! is_done httplib; then
  log "cpp-httplib $HTTPLIB_V"
  s=$(unpack cpp-httplib "$HTTPLIB_V")
  (cd "$s" && python3 ./split.py -o "$s/_split" >/dev/null)
  cmp -s <(sed 's/[[:space:]]*$//' "$s/_split/httplib.h") <(sed 's/[[:space:]]*$//' "$PREFIX/include/httplib.h") ||
    { log "httplib.h của gói nguồn khác bản đã cài"; exit 1; }
  $CXX -std=c++17 -O2 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00 -I"$s/_split" \
    -c "$s/_split/httplib.cc" -o "$s/_split/httplib.o"
  $HOST-ar rcs "$PREFIX/lib/libhttplib.a" "$s/_split/httplib.o"
  mark_done httplib
fi

# PostgreSQL, in its own prefix, which becomes the bundle's dist folder as
# it stands: first the client side (libpq for the program, pg_dump for
# backups, psql and createdb that a bundle must hold), then the server
# (postgres, initdb, pg_ctl, the modules initdb loads, the time-zone data,
# and the pg_trgm and unaccent extensions the schema uses).
PG_SRC=$BUILD/postgresql-15
pg_tree() {
  [[ -e $PG_SRC/config.status ]] && return 0
  unpack postgresql-15 "$PG_V" >/dev/null
  (cd "$PG_SRC" && ./configure --host=$HOST --prefix="$PREFIX/pgsql" CC="$CC" \
    CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" \
    --without-readline --with-zlib --without-icu --without-openssl --without-gssapi --without-ldap \
    --disable-nls --without-perl --without-python --without-tcl >"$PG_SRC/_configure.log" 2>&1) ||
    { tail -40 "$PG_SRC/_configure.log" >&2; return 1; }
}
pg_make() {
  make -C "$PG_SRC/$1" -j"$JOBS" "${@:2}" >>"$PG_SRC/_make.log" 2>&1 || { tail -60 "$PG_SRC/_make.log" >&2; return 1; }
}

if ! is_done postgresql-client; then
  log "postgresql-15 $PG_V: libpq, pg_dump, psql, createdb"
  pg_tree
  pg_make src/include install
  pg_make src/interfaces/libpq install
  for dir in src/bin/pg_dump src/bin/psql src/bin/scripts; do pg_make "$dir" install; done
  mark_done postgresql-client
fi

if ! is_done postgresql-server; then
  log "postgresql-15 $PG_V: máy chủ"
  pg_tree
  pg_make . all
  # zic runs on this machine to compile the time-zone data.
  pg_make . install ZIC=/usr/sbin/zic
  for ext in pg_trgm unaccent; do pg_make "contrib/$ext" install; done
  mark_done postgresql-server
fi

printf '%s\n' "$key_text" >"$PREFIX/VERSIONS"
if [[ -d $BUILD ]]; then
  built=$(find "$BUILD" -mindepth 1 -maxdepth 1 -type d | wc -l)
  rm -rf "$BUILD"
  ((built)) || { ((print_prefix)) && echo "$PREFIX"; exit 0; }
  log "xong sau $(($(date +%s) - start_all)) s: $PREFIX"
fi
((print_prefix)) && echo "$PREFIX"
exit 0
