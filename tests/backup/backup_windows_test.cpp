// Backups on Windows: the oldest dumps go to the recycle bin through the
// shell, and one the recycle bin cannot take stays for the next prune.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_fixture.h"

namespace velmora::backup {
namespace {

TEST_F(BackupTest, PruneLeavesADumpTheRecycleBinCannotTake) {
  for (int day = 1; day <= 4; ++day) Touch("velmora_2021-05-0" + std::to_string(day) + "_0900.dump");
  Prune(ctx(), folder_, 0);  // below 1: nothing
  EXPECT_EQ(List(folder_).size(), 4u);

  // Held open by another program that shares it with no one.
  const fs::path held = ToPath(folder_) / "velmora_2021-05-01_0900.dump";
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Prune(ctx(), folder_, 2);
  EXPECT_EQ(Names(List(folder_)), (std::vector<std::string>{"velmora_2021-05-04_0900.dump",
                                                            "velmora_2021-05-03_0900.dump",
                                                            "velmora_2021-05-01_0900.dump"}));
  CloseHandle(h);
  Prune(ctx(), folder_, 2);
  EXPECT_EQ(Names(List(folder_)),
            (std::vector<std::string>{"velmora_2021-05-04_0900.dump", "velmora_2021-05-03_0900.dump"}));
}

}  // namespace
}  // namespace velmora::backup
