#ifdef _WIN32
// The user's folders: the environment first, then the shell's known
// folders.
#include <objbase.h>
#include <shlobj.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

bool IsAbsolute(const std::wstring& p) {
  bool drive = p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
  bool unc = p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
  return drive || unc;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    out = Narrow(path);
  }
  CoTaskMemFree(path);
  return out;
}

std::string EnvOrKnown(const wchar_t* var, REFKNOWNFOLDERID id) {
  auto value = GetEnvW(var);
  if (value && IsAbsolute(*value)) return Narrow(*value);
  return KnownFolder(id);
}

}  // namespace

std::string LocalAppDataDir() { return EnvOrKnown(L"LOCALAPPDATA", FOLDERID_LocalAppData); }
std::string RoamingConfigDir() { return EnvOrKnown(L"APPDATA", FOLDERID_RoamingAppData); }
std::string UserCacheDir() { return LocalAppDataDir(); }

std::string ProgramDataDir() {
  std::string dir = EnvOrKnown(L"ProgramData", FOLDERID_ProgramData);
  return dir.empty() ? std::string("C:\\ProgramData") : dir;
}

std::string HomeDir() { return EnvOrKnown(L"USERPROFILE", FOLDERID_Profile); }

bool MakeTempDir(std::string& templ) {
  constexpr size_t kSuffix = 6;
  if (templ.size() < kSuffix || templ.compare(templ.size() - kSuffix, kSuffix, "XXXXXX") != 0) {
    errno = EINVAL;
    return false;
  }
  constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kSuffix];
    if (!RandomBytes(random)) {
      errno = EIO;
      return false;
    }
    std::string path = templ;
    for (size_t i = 0; i < kSuffix; ++i) path[path.size() - kSuffix + i] = kChars[random[i] % 36];
    // An existing folder fails the call, so two callers never share one.
    if (CreateDirectoryW(Widen(path).c_str(), nullptr)) {
      templ = std::move(path);
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

}  // namespace velmora::platform

#endif  // _WIN32
