#ifndef _WIN32
// Who we are, where we run from, and what a system account may do with a
// folder.
#include <errno.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "platform/linux/launch.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The search rule of the kernel for a directory: the owner class decides
// for the owner even when "other" would allow more, then the group class.
bool MayEnter(const struct stat& st, const linux_impl::Credentials& c) {
  if (st.st_uid == c.uid) return st.st_mode & S_IXUSR;
  bool in_group = st.st_gid == c.gid ||
                  std::find(c.groups.begin(), c.groups.end(), st.st_gid) != c.groups.end();
  if (in_group) return st.st_mode & S_IXGRP;
  return st.st_mode & S_IXOTH;
}

}  // namespace

std::string LookPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path_env = std::getenv("PATH");
  std::string_view rest = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the current folder, which a program that
    // runs tools must never search implicitly.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

std::string ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return PathText(p);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string ExecutablePathUnresolved() {
  // AT_EXECFN is the path handed to execve, links and all. It may be
  // relative to the folder we started in; it is trusted only while it
  // still names the running program.
  const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  std::string resolved = ExecutablePath();
  if (execfn != nullptr && *execfn != '\0') {
    std::error_code ec;
    fs::path p = fs::absolute(ToPath(execfn), ec);
    if (!ec) {
      std::string candidate = PathText(p.lexically_normal());
      if (SameFile(candidate, "/proc/self/exe")) return candidate;
    }
  }
  return resolved;
}

bool IsPrivileged() { return geteuid() == 0; }

bool UserCanTraverse(const std::string& user, const std::string& dir) {
  auto creds = linux_impl::LookupUser(user);
  if (!creds) return false;
  if (creds->uid == 0) return true;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(ToPath(dir), ec), ec);
  if (ec || p.empty()) return false;
  // Folders still to be made are skipped: whoever makes them sets their
  // rights; what decides is the chain that already exists.
  for (fs::path cur = p;; cur = cur.parent_path()) {
    struct stat st;
    if (stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode) || !MayEnter(st, *creds)) return false;
    } else if (errno != ENOENT) {
      return false;
    }
    if (cur == cur.root_path() || cur.parent_path() == cur) break;
  }
  return true;
}

Result<void> ChownToUser(const std::string& path, const std::string& user, bool recursive) {
  auto creds = linux_impl::LookupUser(user);
  if (!creds) return Fail(creds.error());
  auto give = [&](const std::string& p) -> Result<void> {
    // lchown: a link inside the tree must not hand its target over.
    if (lchown(p.c_str(), creds->uid, creds->gid) < 0) {
      return Fail("không đổi được chủ của " + p + ": " + linux_impl::ErrnoText(errno));
    }
    return {};
  };
  if (auto r = give(path); !r) return r;
  std::error_code ec;
  const fs::path top = ToPath(path);
  if (!recursive || fs::is_symlink(top, ec) || !fs::is_directory(top, ec)) return {};

  fs::recursive_directory_iterator it(top, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (auto r = give(PathText(it->path())); !r) return r;
  }
  if (ec) return Fail("không đổi được chủ của " + path + ": " + linux_impl::ErrnoText(ec.value()));
  return {};
}

std::optional<std::string> ShortPathName(const std::string&) { return std::nullopt; }

}  // namespace velmora::platform

#endif  // _WIN32
