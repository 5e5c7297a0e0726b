// The cluster's root folder on Windows: a data folder with Vietnamese
// letters is taken by its short (8.3) name, which is all ASCII, so no
// fallback is needed where the volume keeps short names.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "pgserver/cluster_fixture.h"
#include "pgserver/internal.h"
#include "platform/platform.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::pgserver {
namespace {

namespace fs = std::filesystem;
using velmora::testing::JoinNative;

bool IsAscii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

TEST_F(ClusterRootTest, NonAsciiDataRootIsTakenByItsShortName) {
  const std::string data_root = JoinNative(temp_dir(), "Người dùng/POSTGRES");
  auto root = clusterRoot(data_root, Fallback(), "");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_NE(*root, data_root);
  EXPECT_TRUE(IsAscii(*root)) << *root;
  // The same folder, made under its real name.
  EXPECT_TRUE(fs::is_directory(ToPath(data_root)));
  EXPECT_TRUE(fs::equivalent(ToPath(*root), ToPath(data_root))) << *root;
  EXPECT_EQ(asciiPath(data_root), *root);
  // Nothing recorded and no fallback made.
  EXPECT_FALSE(fs::exists(ToPath(data_root) / "cluster-root.txt"));
  EXPECT_FALSE(fs::exists(ToPath(Fallback())));
}

}  // namespace
}  // namespace velmora::pgserver
