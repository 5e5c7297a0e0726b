// The configuration folders on Linux: the permission bits that keep the
// backups folder the user's alone.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_fixture.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// The backups folder stays private each time the folders are ensured (a
// settings save or opening a folder does it), the others stay open.
TEST_F(ConfigTest, EnsureDirsKeepsTheBackupsPrivate) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(EnsureDirs());
    for (const char* name : {"CAU_HINH", "SAO_LUU", "XUAT_FILE", "NHAT_KY", "CONG_CU"}) {
      auto perms = fs::status(fs::path(temp_dir()) / name).permissions();
      auto want = std::string(name) == "SAO_LUU" ? fs::perms::owner_all
                                                  : fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec;
      EXPECT_EQ(perms, want) << name << " round " << round;
    }
    fs::permissions(fs::path(temp_dir()) / "SAO_LUU", fs::perms::all);  // opened by hand or an earlier version
  }
}

}  // namespace
}  // namespace velmora::config
