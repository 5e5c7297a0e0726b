# Cross-builds Velmora for 64-bit Windows with Debian's MinGW-w64 compiler,
# against the libraries scripts/windows-deps.sh builds into its prefix:
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVELMORA_WIN_PREFIX=$(scripts/windows-deps.sh --print-prefix)
#
# The posix-threads flavour of the compiler: the win32 one has no
# std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW}-windres)

if(NOT VELMORA_WIN_PREFIX AND DEFINED ENV{VLMR_WIN_PREFIX})
  set(VELMORA_WIN_PREFIX "$ENV{VLMR_WIN_PREFIX}")
endif()
if(NOT VELMORA_WIN_PREFIX OR NOT EXISTS "${VELMORA_WIN_PREFIX}/VERSIONS")
  message(FATAL_ERROR "VELMORA_WIN_PREFIX must name the prefix of scripts/windows-deps.sh "
                      "(scripts/windows-deps.sh --print-prefix)")
endif()
set(VELMORA_WIN_PREFIX "${VELMORA_WIN_PREFIX}" CACHE PATH "Prefix of the Windows libraries")
# try_compile projects read the toolchain file again: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_PREFIX)

# Libraries and headers only from the prefix and MinGW's own folder: never
# the Linux ones in /usr. Programs (pkg-config, perl) are this machine's.
set(CMAKE_FIND_ROOT_PATH "${VELMORA_WIN_PREFIX}" "${VELMORA_WIN_PREFIX}/pgsql" /usr/${VELMORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes and winpthread linked in: the programs need no
# MinGW DLLs beside them, only libpq.dll (shared with the server bundle).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (CTest and try_run alike).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
