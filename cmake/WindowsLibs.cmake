# The libraries of the Windows build, as the same imported targets the Linux
# build finds, from the prefix of scripts/windows-deps.sh (the toolchain
# file sets VELMORA_WIN_PREFIX and points pkg-config at it).
set(_prefix "${VELMORA_WIN_PREFIX}")

# windows.h without its rarely used parts (winspool's SetPort macro would
# rename our own SetPort) and without min/max macros; Windows 10 APIs;
# localtime_r and gmtime_r from MinGW's time.h.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# libpq: the import library of libpq.dll, which ships in the server bundle
# and beside the program.
add_library(PostgreSQL::PostgreSQL UNKNOWN IMPORTED)
set_target_properties(PostgreSQL::PostgreSQL PROPERTIES
  IMPORTED_LOCATION "${_prefix}/pgsql/lib/libpq.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/pgsql/include")

# curl with Schannel, static (its package carries CURL_STATICLIB and the
# system libraries it needs).
find_package(CURL CONFIG REQUIRED)

# Header-only libraries, copied into the prefix from Debian's packages.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include")
# date's calendar part only: Windows has no zoneinfo files, so the display
# zone is the fixed one (notify/display_zone.cpp).
add_library(date::date-tz INTERFACE IMPORTED)
set_target_properties(date::date-tz PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include")
# cpp-httplib: Debian's header with its compiled half built for Windows
# from the same source; plain HTTP on the loopback needs no TLS.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
  INTERFACE_LINK_LIBRARIES "${_prefix}/lib/libhttplib.a;ws2_32;crypt32")

pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# What the platform layer calls: BCrypt (SHA-256, random bytes), the shell
# (folders, links), the registry, Winsock.
set(VELMORA_SYSTEM_LIBS bcrypt ws2_32 iphlpapi shell32 ole32 uuid comctl32 user32 advapi32 userenv)
unset(_prefix)

# libpq.dll beside the programs of the build (the program, its tests), as
# in the folder that ships.
file(COPY "${VELMORA_WIN_PREFIX}/pgsql/bin/libpq.dll" DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
