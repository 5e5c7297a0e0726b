#ifdef _WIN32
// The user's folders: the environment first, then the shell's known
// folders.
#include <objbase.h>
#include <shlobj.h>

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

}  // namespace velmora::platform

#endif  // _WIN32
