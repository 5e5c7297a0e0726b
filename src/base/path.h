#pragma once
// Paths as the program's own text. Every path the program holds is UTF-8 in
// a std::string. On Windows a std::filesystem::path made from a narrow
// string does not read it as UTF-8 (MinGW's takes it byte per character),
// which turns a folder like "C:\Users\Nguyễn Văn" into another name, and
// string() promises only the system's narrow encoding back. These go
// through char8_t, which is UTF-8 on every system; on Linux they change
// nothing.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The path named by UTF-8 text.
std::filesystem::path ToPath(std::string_view utf8);

// The path as UTF-8 text (the system's separators kept).
std::string PathText(const std::filesystem::path& p);

// std::fopen by a path: Windows opens by the UTF-16 name (_wfopen), so the
// name is not read in the ANSI code page. `mode` is ASCII ("rb", "ab"...);
// "x" (only with "w": create, failing with EEXIST when the file exists)
// works on Windows too, where the C runtime lacks it.
std::FILE* OpenFile(const std::filesystem::path& p, const char* mode);

// An environment variable as UTF-8 text (Windows reads the UTF-16
// environment); nullopt when unset.
std::optional<std::string> EnvText(const char* name);

}  // namespace velmora
