#include "base/path.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#endif

namespace velmora {

std::filesystem::path ToPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathText(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::FILE* OpenFile(const std::filesystem::path& p, const char* mode) {
#ifdef _WIN32
  std::string narrow_mode(mode);
  if (auto x = narrow_mode.find('x'); x != std::string::npos) {
    // msvcrt knows no "x": an exclusive create, then a stream on it.
    narrow_mode.erase(x, 1);
    int fd = -1;
    if (_wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0) {
      return nullptr;
    }
    std::FILE* f = _fdopen(fd, narrow_mode.c_str());
    if (f == nullptr) _close(fd);
    return f;
  }
  std::wstring wide_mode(narrow_mode.begin(), narrow_mode.end());
  return _wfopen(p.c_str(), wide_mode.c_str());
#else
  return std::fopen(p.c_str(), mode);
#endif
}

std::optional<std::string> EnvText(const char* name) {
#ifdef _WIN32
  // Variable names are ASCII; the value is converted from UTF-16 through
  // the path type, which does UTF-16 <-> UTF-8 on Windows.
  std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t* v = _wgetenv(wide_name.c_str());
  if (v == nullptr) return std::nullopt;
  return PathText(std::filesystem::path(std::wstring(v)));
#else
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

}  // namespace velmora
