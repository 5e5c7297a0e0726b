#include "config/config.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/path.h"
#include "config/config_fixture.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"
#include "support/locations.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using velmora::testing::WriteFile;

TEST_F(ConfigTest, DataDirIsExactlyTheEnvironmentFolder) {
  EXPECT_EQ(DataDir(), temp_dir());
  const std::pair<std::string (*)(), const char*> cases[] = {
      {Dir, "CAU_HINH"},       {BackupDir, "SAO_LUU"}, {ExportDir, "XUAT_FILE"},
      {LogDir, "NHAT_KY"},     {PGDir, "POSTGRES"},    {ToolsDir, "CONG_CU"},
  };
  for (auto [fn, name] : cases) EXPECT_EQ(fn(), (fs::path(temp_dir()) / name).string()) << name;
}

TEST_F(ConfigTest, CheckoutKeepsItsDataInDuLieu) {
  // The test programs run from a build folder inside the checkout.
  unsetenv("VLMR_DATA_DIR");
#ifdef _WIN32
  // Under Wine the checkout's Linux path and the program's own (on a drive
  // letter) are two names of one folder.
  ASSERT_FALSE(DevRoot().empty());
  EXPECT_TRUE(fs::equivalent(ToPath(DevRoot()), ToPath(velmora::testing::SourceDir()))) << DevRoot();
  EXPECT_EQ(DataDir(), velmora::testing::JoinNative(DevRoot(), "DU_LIEU"));
#else
  EXPECT_EQ(fs::path(DevRoot()), fs::path(velmora::testing::SourceDir()));
  EXPECT_EQ(fs::path(DataDir()), fs::path(velmora::testing::SourceDir()) / "DU_LIEU");
#endif
  setenv("VLMR_DATA_DIR", temp_dir().c_str(), 1);
}

TEST_F(ConfigTest, EnsureDirsMakesEverythingButPostgres) {
  ASSERT_TRUE(EnsureDirs());
  for (const char* name : {"CAU_HINH", "SAO_LUU", "XUAT_FILE", "NHAT_KY", "CONG_CU"})
    EXPECT_TRUE(fs::is_directory(fs::path(temp_dir()) / name)) << name;
  EXPECT_FALSE(fs::exists(PGDir()));
}

TEST_F(ConfigTest, EnsureDirsReportsTheFirstFailure) {
  WriteFile(fs::path(temp_dir()) / "SAO_LUU", "a file in the way");
  auto r = EnsureDirs();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("SAO_LUU"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(Dir()));
  EXPECT_FALSE(fs::exists(ExportDir()));  // nothing after the failure
}

TEST_F(ConfigTest, LoadHandlesAbsentMalformedAndValidFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string dsn;
    bool error;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "", false},
      {"malformed", "{\"dsn\": ", "", true},
      {"not an object", "[1,2]", "", true},
      {"wrong type", "{\"dsn\": 5}", "", true},
      {"valid", "{\"dsn\": \"postgres://u@h/db\"}", "postgres://u@h/db", false},
      {"other keys", "{\"x\": 1, \"dsn\": \"a\"}", "a", false},
  };
  for (const auto& c : cases) {
    fs::remove(fs::path(Dir()) / "config.json");
    if (c.content) WriteFile(fs::path(Dir()) / "config.json", *c.content);
    LoadResult r = Load();
    EXPECT_EQ(r.config.DSN, c.dsn) << c.name;
    EXPECT_EQ(r.error.has_value(), c.error) << c.name;
  }
}

TEST_F(ConfigTest, SaveWritesIndentedJsonPrivately) {
  Config c{"postgresql://u:p@h:5432/db"};
  ASSERT_TRUE(c.Save());
  fs::path file = fs::path(Dir()) / "config.json";
  EXPECT_EQ(ReadFile(file), "{\n  \"dsn\": \"postgresql://u:p@h:5432/db\"\n}");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(Load().config.DSN, c.DSN);

  // A later save replaces the file.
  Config later{"postgresql://u:q@h:5433/db"};
  ASSERT_TRUE(later.Save());
  EXPECT_EQ(ReadFile(file), "{\n  \"dsn\": \"postgresql://u:q@h:5433/db\"\n}");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(Load().config.DSN, later.DSN);
}

TEST_F(ConfigTest, LegacyFilesAreCopiedOnlyWhenMissing) {
  WriteFile(legacy_root_ / "Velmora" / "config.json", "{\"dsn\": \"legacy\"}");
  WriteFile(legacy_root_ / "Velmora" / "tikhub.key", "KEY");
  EXPECT_EQ(Load().config.DSN, "legacy");
  EXPECT_EQ(ReadFile(fs::path(Dir()) / "tikhub.key"), "KEY");
  EXPECT_TRUE(fs::exists(legacy_root_ / "Velmora" / "config.json"));  // left in place
}

TEST_F(ConfigTest, LegacyCopyNeverOverwritesAndRunsOncePerProcess) {
  WriteFile(fs::path(Dir()) / "config.json", "{\"dsn\": \"new\"}");
  WriteFile(legacy_root_ / "Velmora" / "config.json", "{\"dsn\": \"legacy\"}");
  EXPECT_EQ(Load().config.DSN, "new");
  // Once the copy has run, a missing file stays missing for this process.
  fs::remove(fs::path(Dir()) / "config.json");
  EXPECT_EQ(Load().config.DSN, "");
}

TEST(MaskDSNTest, HidesThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://velmora:s3cr:et@127.0.0.1:5432/velmora?sslmode=disable",
       "postgresql://velmora:***@127.0.0.1:5432/velmora?sslmode=disable"},
      {"postgres://user@host/db", "postgres://user@host/db"},
      {"host=h user=u password=p dbname=d", "host=h user=u password=*** dbname=d"},
      {"host=h password = 'a b\\' c' dbname=d", "host=h password=*** dbname=d"},
      {"postgresql://u@h/db?password=p&sslmode=disable", "postgresql://u@h/db?password=***&sslmode=disable"},
      {"", ""},
      {"postgresql://u:@h/db", "postgresql://u:***@h/db"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(MaskDSN(in), want) << in;
}

}  // namespace
}  // namespace velmora::config
