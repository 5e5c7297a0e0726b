#ifndef _WIN32
// The user's folders after the XDG base-directory rules.
#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

// An XDG variable counts only when it holds an absolute path; otherwise the
// folder under the home folder is used.
std::string XdgDir(const char* var, const char* under_home) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return v;
  std::string home = HomeDir();
  if (home.empty()) return {};
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? std::string() : home) + "/" + under_home;
}

}  // namespace

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return {};
  return pw.pw_dir;
}

std::string LocalAppDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::string RoamingConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string UserCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }
std::string ProgramDataDir() { return "/var/lib"; }

bool MakeTempDir(std::string& templ) { return mkdtemp(templ.data()) != nullptr; }

}  // namespace velmora::platform

#endif  // _WIN32
