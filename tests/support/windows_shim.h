#pragma once
// The few POSIX calls the tests use that MinGW's C library lacks, made from
// their Windows counterparts; included into every test source of the
// Windows build (the compiler's -include), never into the program.
#ifdef _WIN32
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#endif
