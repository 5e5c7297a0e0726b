// The cluster's root folder on Linux: a data folder with letters beyond
// ASCII, which PostgreSQL cannot use and Linux has no short names for,
// moves to the machine-wide fallback; the server's account (as root) must
// reach the root; permission bits.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pgserver/cluster_fixture.h"
#include "pgserver/internal.h"
#include "platform/platform.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::pgserver {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using velmora::testing::WriteFile;

unsigned Mode(const fs::path& p) {
  struct stat st{};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST_F(ClusterRootTest, NonAsciiDataRootUsesTheRecordedFallback) {
  std::string data_root = (fs::path(temp_dir()) / "Người dùng" / "POSTGRES").string();
  auto root = clusterRoot(data_root, Fallback(), "");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_EQ(*root, Fallback());
  EXPECT_EQ(Mode(Fallback()), 0700u);
  fs::path record = fs::path(data_root) / "cluster-root.txt";
  EXPECT_EQ(ReadFile(record), Fallback() + "\n");
  EXPECT_EQ(Mode(record), 0600u);

  // Later starts take the recorded root as it stands.
  auto again = clusterRoot(data_root, (fs::path(temp_dir()) / "elsewhere").string(), "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, Fallback());
  EXPECT_FALSE(fs::exists(fs::path(temp_dir()) / "elsewhere"));
}

TEST_F(ClusterRootTest, FailuresOfTheFallback) {
  std::string data_root = (fs::path(temp_dir()) / "dữ liệu").string();
  {
    std::string fallback = (fs::path(temp_dir()) / "chỗ khác").string();
    auto root = clusterRoot(data_root, fallback, "");
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message,
              "không tìm được thư mục thuần ASCII cho Postgres (đã thử " + data_root + " và " + fallback + ")");
    EXPECT_FALSE(fs::exists(fs::path(data_root) / "cluster-root.txt"));
  }
  {
    WriteFile(fs::path(temp_dir()) / "file", "x");
    std::string fallback = (fs::path(temp_dir()) / "file" / "POSTGRES").string();
    auto root = clusterRoot(data_root, fallback, "");
    ASSERT_FALSE(root.has_value());
    std::string prefix =
        "thư mục dữ liệu " + data_root + " có ký tự ngoài ASCII và không tạo được chỗ thay thế " + fallback + ": ";
    EXPECT_EQ(root.error().message.substr(0, prefix.size()), prefix);
  }
}

TEST_F(ClusterRootTest, ServerAccountMustReachTheRoot) {
  if (!platform::IsPrivileged()) GTEST_SKIP() << "the server runs as another account only for root";
  fs::path closed = fs::path(temp_dir()) / "closed";
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms::owner_all);
  std::string data_root = (closed / "POSTGRES").string();
  auto root = clusterRoot(data_root, Fallback(), "postgres");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_EQ(*root, Fallback());
  EXPECT_EQ(ReadFile(fs::path(data_root) / "cluster-root.txt"), Fallback() + "\n");

  std::string open_root = (fs::path(temp_dir()) / "open" / "POSTGRES").string();
  fs::create_directories(fs::path(open_root).parent_path());
  fs::permissions(fs::path(open_root).parent_path(), fs::perms(0755));
  auto direct = clusterRoot(open_root, Fallback(), "postgres");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, open_root);

  // Folders made on the way to DataRoot stay open to the server's account.
  std::string deep_root = (fs::path(temp_dir()) / "new" / "deeper" / "POSTGRES").string();
  auto deep = clusterRoot(deep_root, Fallback(), "postgres");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(*deep, deep_root);
  EXPECT_EQ(Mode(fs::path(temp_dir()) / "new"), 0755u);
  EXPECT_EQ(Mode(deep_root), 0700u);
}

}  // namespace
}  // namespace velmora::pgserver
