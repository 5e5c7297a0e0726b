#ifdef _WIN32
// Program lookup, our own path, short names. Account rights do not apply:
// the PostgreSQL bundle handles running under an administrator itself.
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win.h"

#include <shellapi.h>

namespace velmora::platform {
namespace {

using namespace windows_impl;

bool IsFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> PathExtensions() {
  std::wstring list = GetEnvW(L"PATHEXT").value_or(L"");
  if (list.empty()) list = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t semi = list.find(L';', start);
    std::wstring ext = list.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
    if (!ext.empty() && ext[0] == L'.') out.push_back(ext);
    if (semi == std::wstring::npos) break;
    start = semi + 1;
  }
  return out;
}

// The file itself when its name has an extension, else the first of the
// PATHEXT extensions that exists.
std::wstring FindWithExtensions(const std::wstring& base, const std::vector<std::wstring>& exts) {
  size_t slash = base.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? base : base.substr(slash + 1);
  if (name.find(L'.') != std::wstring::npos && IsFile(base)) return base;
  for (const auto& ext : exts) {
    if (IsFile(base + ext)) return base + ext;
  }
  return {};
}

std::wstring ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string LookPath(const std::string& name) {
  if (name.empty()) return {};
  std::wstring wname = Widen(name);
  auto exts = PathExtensions();
  if (wname.find_first_of(L"\\/:") != std::wstring::npos) return Narrow(FindWithExtensions(wname, exts));
  // The current folder is not searched, unlike cmd.exe: a program that runs
  // tools must not pick up whatever lies where it happens to stand.
  std::wstring path = GetEnvW(L"PATH").value_or(L"");
  size_t start = 0;
  while (start <= path.size()) {
    size_t semi = path.find(L';', start);
    std::wstring dir = path.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
      std::wstring found = FindWithExtensions(dir + wname, exts);
      if (!found.empty()) return Narrow(found);
    }
    if (semi == std::wstring::npos) break;
    start = semi + 1;
  }
  return {};
}

std::string ExecutablePathUnresolved() { return Narrow(ModulePath()); }

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (wide != nullptr && count == argc) {
    for (int i = 1; i < count; ++i) out.push_back(Narrow(wide[i]));
  } else if (argc >= 1) {
    // The C runtime split the line differently: its own (ANSI) reading
    // beats a list that does not match it.
    out.assign(argv + 1, argv + argc);
  }
  if (wide != nullptr) LocalFree(wide);
  return out;
}

std::string ExecutablePath() {
  std::wstring module = ModulePath();
  if (module.empty()) return {};
  Handle file(CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return Narrow(module);
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return Narrow(module);
    if (n < buf.size()) {
      std::wstring p(buf.data(), n);
      // The final path comes in the \\?\ form; give the usual one.
      if (p.starts_with(L"\\\\?\\UNC\\")) {
        p = L"\\\\" + p.substr(8);
      } else if (p.starts_with(L"\\\\?\\")) {
        p = p.substr(4);
      }
      return Narrow(p);
    }
    buf.resize(n + 1);
  }
}

bool IsPrivileged() { return false; }

bool UserCanTraverse(const std::string&, const std::string&) { return true; }

Result<void> ChownToUser(const std::string&, const std::string&, bool) { return {}; }

std::optional<std::string> ShortPathName(const std::string& path) {
  std::wstring wide = Widen(path);
  DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> buf(n);
  DWORD got = GetShortPathNameW(wide.c_str(), buf.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  return Narrow(std::wstring(buf.data(), got));
}

}  // namespace velmora::platform

#endif  // _WIN32
