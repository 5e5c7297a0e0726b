// Fresh temporary folders made from a template.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(TempDirs, EachCallMakesItsOwnFolderFromTheTemplate) {
  TempDir base;
  const std::string prefix = (fs::path(base.path()) / "vlmr-x-").string();
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    std::string templ = prefix + "XXXXXX";
    ASSERT_TRUE(MakeTempDir(templ)) << std::strerror(errno);
    EXPECT_EQ(templ.size(), prefix.size() + 6);
    EXPECT_EQ(templ.rfind(prefix, 0), 0u) << templ;
    EXPECT_NE(templ.substr(prefix.size()), "XXXXXX");
    EXPECT_TRUE(fs::is_directory(templ)) << templ;
    made.insert(templ);
  }
  EXPECT_EQ(made.size(), 20u);
}

TEST(TempDirs, RefusesWhatItCannotMake) {
  TempDir base;
  struct Case {
    std::string templ;
    int err;
  };
  const Case cases[] = {
      {(fs::path(base.path()) / "no-placeholder").string(), EINVAL},
      {(fs::path(base.path()) / "XXX").string(), EINVAL},
      {(fs::path(base.path()) / "missing" / "vlmr-XXXXXX").string(), ENOENT},
  };
  for (const auto& c : cases) {
    std::string templ = c.templ;
    errno = 0;
    EXPECT_FALSE(MakeTempDir(templ)) << c.templ;
    EXPECT_EQ(errno, c.err) << c.templ;
  }
}

}  // namespace
}  // namespace velmora::platform
