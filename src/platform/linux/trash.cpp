#ifndef _WIN32
// The freedesktop trash: the file goes to Trash/files/ under the user's data
// folder, and Trash/info/ records where it came from and when, so a file
// manager can put it back.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"
#include "base/cause.h"
#include "base/path.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// The path as freedesktop.org trash info files store it: percent-encoded bytes,
// "/" kept.
std::string Escape(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Writes the .trashinfo under a name no other trashed file has (created
// exclusively, as freedesktop.org trash requires) and returns that name.
Result<std::string> Reserve(const fs::path& info_dir, const std::string& base, const std::string& original) {
  std::string body = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", Escape(original), LocalNow());
  for (int n = 1; n < 10000; ++n) {
    std::string name = n == 1 ? base : fmt::format("{}.{}", base, n);
    fs::path info = info_dir / ToPath(name + ".trashinfo");
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(fmt::format("không ghi được {}: {}", PathText(info), ExplainErrno(errno)));
    }
    bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
      ::unlink(info.c_str());
      return Fail(fmt::format("không ghi được {}", PathText(info)));
    }
    return name;
  }
  return Fail("thùng rác có quá nhiều file cùng tên " + base);
}

Result<void> HomeTrash(const std::string& path) {
  std::string data = LocalAppDataDir();
  if (data.empty()) return Fail("không biết thư mục thùng rác");
  fs::path trash = ToPath(data) / "Trash";
  fs::path files = trash / "files";
  fs::path info = trash / "info";
  std::error_code ec;
  for (const fs::path& d : {files, info}) {
    fs::create_directories(d, ec);
    if (ec) return Fail(fmt::format("không tạo được {}: {}", PathText(d), ExplainSystemError(ec)));
  }
  fs::permissions(trash, fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::path original = fs::absolute(ToPath(path), ec);
  if (ec) return Fail(fmt::format("không tìm được {}: {}", path, ExplainSystemError(ec)));
  auto name = Reserve(info, PathText(original.filename()), PathText(original));
  if (!name) return Fail(name.error());
  if (::rename(original.c_str(), (files / ToPath(*name)).c_str()) != 0) {
    std::string why = fmt::format("không chuyển được {} vào thùng rác: {}", PathText(original), ExplainErrno(errno));
    ::unlink((info / ToPath(*name + ".trashinfo")).c_str());
    return Fail(why);
  }
  return {};
}

}  // namespace

Result<void> MoveToTrash(const Context& ctx, const std::string& path) {
  auto home = HomeTrash(path);
  if (home) return {};
  // Another file system than the home folder's: GLib knows the per-volume
  // trash folders.
  if (std::string gio = LookPath("gio"); !gio.empty()) {
    ProcessOptions opts{.program = gio, .args = {"trash", "--", path}};
    auto r = RunProcess(ctx.WithTimeout(std::chrono::seconds(30)), opts);
    if (r && r->ok()) return {};
  }
  return Fail(fmt::format("không chuyển được {} vào thùng rác: {}", path, home.error().message));
}

}  // namespace velmora::platform

#endif  // _WIN32
