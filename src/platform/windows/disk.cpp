#ifdef _WIN32
// Free space on a disk, from GetDiskFreeSpaceExW.
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {

using namespace windows_impl;

Result<uint64_t> FreeDiskSpace(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path at = fs::path(Widen(path.empty() ? std::string(".") : path));
  // The folder may not be made yet: its disk is that of the nearest
  // existing parent.
  std::error_code ec;
  while (!fs::exists(at, ec) && at.has_relative_path() && at != at.parent_path()) at = at.parent_path();
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(at.wstring().c_str(), &available, nullptr, nullptr)) {
    std::error_code err(static_cast<int>(GetLastError()), std::system_category());
    return Fail("không đọc được dung lượng trống của " + path + ": lỗi hệ thống (" + err.message() + ")");
  }
  return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace velmora::platform
#endif
