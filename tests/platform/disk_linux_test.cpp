// The free-space probe against a small disk of known size.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

using testing::TempDir;

constexpr uint64_t kMiB = 1024 * 1024;

TEST(FreeDiskSpace, MeasuresTheDiskThatHoldsThePath) {
  TempDir dir;
  const std::filesystem::path disk = std::filesystem::path(dir.path()) / "disk";
  std::filesystem::create_directories(disk);
  if (std::system(("mount -t tmpfs -o size=16m tmpfs '" + disk.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { (void)std::system(("umount -l '" + at + "'").c_str()); }
  } unmount{disk.string()};

  auto empty = FreeDiskSpace(disk.string());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, 16 * kMiB);

  // 4 MiB written: 4 MiB less, also for a folder not made yet on that disk.
  int fd = ::open((disk / "data").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(kMiB, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(kMiB));
  ::close(fd);
  auto used = FreeDiskSpace(disk.string());
  ASSERT_TRUE(used) << used.error().message;
  EXPECT_EQ(*used, 12 * kMiB);
  auto later = FreeDiskSpace((disk / "SAO_LUU" / "not-yet").string());
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(*later, 12 * kMiB);

  // The folder above the small disk is on another one.
  auto outside = FreeDiskSpace(dir.path());
  ASSERT_TRUE(outside) << outside.error().message;
  EXPECT_NE(*outside, 12 * kMiB);
}

}  // namespace
}  // namespace velmora::platform
