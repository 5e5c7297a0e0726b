#!/bin/sh
# Compiles the Windows side of the platform layer (and the base pieces it
# needs) with the MinGW cross compiler, so it keeps building while all
# development happens on Linux. Nothing is linked. Run from the repo root.
set -eu

CXX=${CXX_WINDOWS:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "check-windows: $CXX not found" >&2
  exit 1
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/vlmr-check-windows-XXXXXX")
trap 'rm -rf "$out"' EXIT INT TERM

status=0
count=0
for src in src/platform/windows/*.cpp src/base/context.cpp src/base/path.cpp; do
  [ -e "$src" ] || continue
  count=$((count + 1))
  obj="$out/$(echo "$src" | tr '/' '_').o"
  if ! "$CXX" -std=c++23 -Wall -Wextra -Wno-missing-field-initializers -c -I src "$src" -o "$obj"; then
    echo "check-windows: FAILED $src" >&2
    status=1
  fi
done

if [ "$count" -eq 0 ]; then
  echo "check-windows: no sources found (run from the repo root)" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "check-windows: $count files compiled"
exit "$status"
