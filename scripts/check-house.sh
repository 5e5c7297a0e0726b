#!/usr/bin/env bash
# Cheap checks of house rules over the C++ sources.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fail=0
if grep -rn --include='*.cpp' --include='*.h' -E 'std::regex|#include <regex>' src tests bench 2>/dev/null; then
  echo "std::regex is not used here: use RE2." >&2
  fail=1
fi
if grep -rn --include='*.cpp' --include='*.h' -E 'std::cout' src | grep -v '^src/main.cpp' | grep -v '^src/shell/'; then
  echo "Library code does not write to std::cout: use the log." >&2
  fail=1
fi
# SQL is parameterised: no statement text is assembled with + from values.
# A line that joins only fixed fragments says so with NOLINT(sql-concat).
if grep -rn --include='*.cpp' -E '"(SELECT|INSERT|UPDATE|DELETE)[^"]*"[[:space:]]*\+' src | grep -v 'NOLINT(sql-concat)'; then
  echo "SQL text must not be built by concatenating values: use parameters." >&2
  fail=1
fi
# Paths are UTF-8 text: made with ToPath, turned back with PathText and
# opened with OpenFile (base/path.h). On Windows fopen takes a narrow name in
# the ANSI code page and string() gives the system's narrow encoding.
if grep -rn --include='*.cpp' --include='*.h' -E '\.(generic_)?string\(\)|\bfopen\(|u8path' src |
  grep -v '^src/base/path\.'; then
  echo "Paths go through base/path.h (ToPath, PathText, OpenFile), not string(), fopen or u8path." >&2
  fail=1
fi
# The front end never builds HTML out of data.
if grep -rn -E 'dangerouslySetInnerHTML|innerHTML\s*=' frontend/src 2>/dev/null; then
  echo "The front end shows data as text: no dangerouslySetInnerHTML or innerHTML." >&2
  fail=1
fi
exit $fail
