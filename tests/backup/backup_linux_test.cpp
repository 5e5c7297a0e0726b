// Backups on Linux: the permission bits that keep dumps private, and the
// desktop trash (XDG_DATA_HOME/Trash) the oldest dumps go to.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_fixture.h"

namespace velmora::backup {
namespace {

// A dump holds the bot token: no other local user may read it, whether the
// folder was made now or by an earlier version with open permissions.
TEST_F(BackupTest, DumpsAndTheirFolderArePrivateToTheUser) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "folder made open by an earlier version" : "new folder");
    fs::remove_all(folder_);
    if (existing) {
      fs::create_directories(folder_);
      fs::permissions(folder_, fs::perms::all, fs::perm_options::replace);
    }
    auto path = backup::Run(ctx(), database_url(), folder_, 7);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(Mode(folder_), 0700u);
    EXPECT_EQ(Mode(*path), 0600u);
    auto tagged = backup::RunTagged(ctx(), database_url(), folder_, "truoc-khoi-phuc");
    ASSERT_TRUE(tagged) << tagged.error().message;
    EXPECT_EQ(Mode(*tagged), 0600u);
  }
}

TEST_F(BackupTest, PruneKeepsTheNewestAndLeavesWhatTheTrashRefuses) {
  for (int day = 1; day <= 4; ++day) Touch("velmora_2021-05-0" + std::to_string(day) + "_0900.dump");
  Prune(ctx(), folder_, 0);  // below 1: nothing
  EXPECT_EQ(List(folder_).size(), 4u);

  // A trash that cannot be made (its place is a file) keeps the dumps.
  fs::create_directories(TempPath("xdg"));
  std::ofstream(TempPath("xdg") + "/Trash") << "not a folder";
  ScopedEnv no_gio("PATH", TempPath("empty-path"));
  Prune(ctx(), folder_, 2);
  EXPECT_EQ(List(folder_).size(), 4u);

  fs::remove(TempPath("xdg") + "/Trash");
  Prune(ctx(), folder_, 2);
  EXPECT_EQ(Names(List(folder_)),
            (std::vector<std::string>{"velmora_2021-05-04_0900.dump", "velmora_2021-05-03_0900.dump"}));
  // Same names trashed twice get their own slots.
  Touch("velmora_2021-05-01_0900.dump", "again");
  Prune(ctx(), folder_, 2);
  fs::path files = fs::path(TempPath("xdg")) / "Trash" / "files";
  EXPECT_EQ(ReadFile(files / "velmora_2021-05-01_0900.dump"), "dump");
  EXPECT_EQ(ReadFile(files / "velmora_2021-05-01_0900.dump.2"), "again");
}

}  // namespace
}  // namespace velmora::backup
