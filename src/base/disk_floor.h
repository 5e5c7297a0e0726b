#pragma once
// The floor of free space the data folder's disk must keep, in the words
// the user reads when a scan or a backup is skipped for it.
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace velmora {

// "512 MB", "1 GB", "1,5 GB" (MB below one GB, then GB to one decimal with
// a decimal comma).
inline std::string DiskSize(uint64_t bytes) {
  constexpr uint64_t kMB = 1024 * 1024;
  constexpr uint64_t kGB = 1024 * kMB;
  if (bytes < kGB) return fmt::format("{} MB", bytes / kMB);
  uint64_t tenths = (bytes * 10 + kGB / 2) / kGB;
  if (tenths % 10 == 0) return fmt::format("{} GB", tenths / 10);
  return fmt::format("{},{} GB", tenths / 10, tenths % 10);
}

// Empty when `free_bytes` is at or above `floor_mb` (0 = no floor);
// otherwise "ổ đĩa còn 512 MB — cần ít nhất 1 GB".
inline std::string LowDiskSpace(uint64_t free_bytes, int floor_mb) {
  if (floor_mb <= 0) return {};
  uint64_t floor = static_cast<uint64_t>(floor_mb) * 1024 * 1024;
  if (free_bytes >= floor) return {};
  return fmt::format("ổ đĩa còn {} — cần ít nhất {}", DiskSize(free_bytes), DiskSize(floor));
}

}  // namespace velmora
