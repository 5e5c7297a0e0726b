// Finding and checking server bundles, with fake bundles made of empty
// files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/path.h"
#include "pgserver/internal.h"
#include "pgserver/pgserver.h"
#include "platform/platform.h"
#include "support/helpers.h"
#include "support/locations.h"
#include "support/temp_dir_test.h"
#include "support/scoped_env.h"

namespace velmora::pgserver {
namespace {

namespace fs = std::filesystem;

const char* kPrograms[] = {"postgres", "initdb", "pg_ctl", "psql", "createdb"};

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

// A bundle at `dir` whose bin folder (under `layout`, "" or "dist") holds
// every program except `skip`, by this system's program names. A Windows
// bundle also carries the supervisor at its top.
void MakeBundle(const fs::path& dir, const std::string& layout = "", const std::string& skip = "") {
  fs::path bin = layout.empty() ? dir / "bin" : dir / layout / "bin";
  fs::create_directories(bin);
  for (const char* name : kPrograms) {
    if (name != skip) Touch(bin / testing::ToolFile(name));
  }
#ifdef _WIN32
  if (skip != "velmora-pgsup") Touch(dir / "velmora-pgsup.exe");
#endif
}

using velmora::testing::ScopedEnv;

class BundleTest : public testing::TempDirTest {};

TEST_F(BundleTest, ValidateBundleNamesTheFirstProblem) {
  struct Case {
    const char* name;
    std::string layout;
    std::string skip;
    bool dir_instead;  // the skipped program exists as a folder
    std::string want;  // "" = valid; else the message with {bin} for the bin folder
  };
  std::vector<Case> cases = {
      {"complete", "", "", false, ""},
      {"windows_layout", "dist", "", false, ""},
      {"no_createdb", "", "createdb", false, "thiếu {bin}/createdb"},
      {"no_postgres", "", "postgres", false, "thiếu {bin}/postgres"},
      {"psql_is_folder", "", "psql", true, "không phải file: {bin}/psql"},
      {"dist_without_initdb", "dist", "initdb", false, "thiếu {bin}/initdb"},
  };
#ifdef _WIN32
  // The Windows bundle's supervisor sits at its top.
  cases.push_back({"no_supervisor", "dist", "velmora-pgsup", false, "thiếu {top}/velmora-pgsup"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = fs::path(temp_dir()) / c.name;
    MakeBundle(dir, c.layout, c.skip);
    fs::path bin = c.layout.empty() ? dir / "bin" : dir / c.layout / "bin";
    if (c.dir_instead) fs::create_directories(bin / testing::ToolFile(c.skip));
    auto r = ValidateBundle(dir.string());
    if (c.want.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // "{bin}/name" and "{top}/name" stand for the program's path.
    std::string want = c.want;
    size_t at = want.find('{');
    const std::string name = want.substr(want.find('/', at) + 1);
    want = want.substr(0, at) +
           testing::JoinNative(PathText(want.compare(at, 5, "{bin}") == 0 ? bin : dir), testing::ToolFile(name));
    EXPECT_EQ(r.error().message, want);
  }
}

TEST_F(BundleTest, EmptyFolderLacksPostgresFirst) {
  auto r = ValidateBundle(temp_dir());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "thiếu " + testing::JoinNative(temp_dir(), "bin/" + testing::ToolFile("postgres")));
}

TEST_F(BundleTest, FindBundlePrefersTheEnvironmentFolder) {
  fs::path dir = fs::path(temp_dir()) / "mine";
  MakeBundle(dir);
  ScopedEnv env("VLMR_PG_DIR", dir.string());
  EXPECT_EQ(FindBundle(), dir.string());
}

TEST_F(BundleTest, FindBundleSkipsAnEnvironmentFolderWithoutCreatedb) {
  fs::path dir = fs::path(temp_dir()) / "broken";
  MakeBundle(dir, "", "createdb");
  ScopedEnv env("VLMR_PG_DIR", dir.string());
  std::string found = FindBundle();
  EXPECT_NE(found, dir.string());
  // Whatever comes next (beside the program, a system installation) is valid.
  if (!found.empty()) {
    EXPECT_TRUE(ValidateBundle(found).has_value()) << found;
  }
}

TEST_F(BundleTest, SystemInstallationsNewestMajorFirst) {
  fs::path root = fs::path(temp_dir()) / "postgresql";
  for (const char* major : {"9", "15", "10", "16"}) MakeBundle(root / major);
  fs::create_directories(root / "common");  // not a version
  Touch(root / "17");                        // named like one, but no bundle
  std::vector<std::string> got = systemBundles(root.string());
  std::vector<std::string> want;
  for (const char* major : {"17", "16", "15", "10", "9"}) want.push_back((root / major).string());
  EXPECT_EQ(got, want);
  EXPECT_EQ(firstValidBundle(got), (root / "16").string());

  // An incomplete newest installation gives way to the next.
  fs::remove(root / "16" / "bin" / testing::ToolFile("pg_ctl"));
  EXPECT_EQ(firstValidBundle(systemBundles(root.string())), (root / "15").string());
  EXPECT_EQ(firstValidBundle({"", (root / "common").string()}), "");
}

TEST_F(BundleTest, BundleOptionsForBothLayouts) {
  fs::path plain = fs::path(temp_dir()) / "plain";
  fs::path win = fs::path(temp_dir()) / "win";
  MakeBundle(plain);
  MakeBundle(win, "dist");
  EXPECT_EQ(BundleOptions(plain.string()).DistDir, plain.string());
  Options o = BundleOptions(win.string());
  EXPECT_EQ(o.DistDir, (win / "dist").string());
  EXPECT_TRUE(o.DataRoot.empty());
  EXPECT_TRUE(o.LogFile.empty());
  fs::path exe = ToPath(platform::ExecutablePath());
#ifdef _WIN32
  // The Windows supervisor travels with the bundle.
  EXPECT_EQ(o.Supervisor, PathText(win / "velmora-pgsup.exe"));
#else
  // The supervisor is built with the program and sits beside it.
  EXPECT_EQ(o.Supervisor, (exe.parent_path() / "velmora-pgsup").string());
#endif
  EXPECT_EQ(BundleBesideProgram(), (exe.parent_path() / "pg").string());
}

TEST(MajorVersionTest, ParsesServerVersionOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgres (PostgreSQL) 15.8 (Debian 15.8-0+deb12u1)\n", "15"},
      {"postgres (PostgreSQL) 17.2\n", "17"},
      {"postgres (PostgreSQL) 9.6.24\n", "9.6"},
      {"postgres (PostgreSQL) 18beta1\n", "18"},
      {"postgres 15.8\n", ""},
      {"", ""},
  };
  for (auto [out, want] : cases) EXPECT_EQ(parseMajorVersion(out), want) << out;
}

}  // namespace
}  // namespace velmora::pgserver
