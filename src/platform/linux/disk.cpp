#ifndef _WIN32
// Free space on a disk, from statvfs.
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/cause.h"
#include "base/path.h"
#include "platform/platform.h"

namespace velmora::platform {

Result<uint64_t> FreeDiskSpace(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path at = path.empty() ? fs::path(".") : ToPath(path);
  // The folder may not be made yet: its disk is that of the nearest
  // existing parent.
  std::error_code ec;
  while (!fs::exists(at, ec) && at.has_relative_path() && at != at.parent_path()) at = at.parent_path();
  struct statvfs st {};
  if (::statvfs(at.c_str(), &st) != 0) {
    return Fail(fmt::format("không đọc được dung lượng trống của {}: {}", path, ExplainSystemError(errno)));
  }
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace velmora::platform
#endif
