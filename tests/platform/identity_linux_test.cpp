// Privileges, program lookup, our own path, and what a system account may
// do with a folder.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Identity, PrivilegedMeansRoot) { EXPECT_EQ(IsPrivileged(), geteuid() == 0); }

TEST(Identity, NoShortPathNamesOnLinux) { EXPECT_EQ(ShortPathName("/tmp"), std::nullopt); }

TEST(Identity, ArgumentsAreThoseAfterTheProgramName) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;  // as main receives it, the program first
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"none", {"velmora"}, {}},
      {"options", {"velmora", "--port", "8080", "--tray"}, {"--port", "8080", "--tray"}},
      {"Vietnamese, spaces and emoji kept whole",
       {"/opt/Nguyễn Văn/velmora", "--import", "C:\\Users\\Nguyễn Văn\\Tải về 😀", ""},
       {"--import", "C:\\Users\\Nguyễn Văn\\Tải về 😀", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(Arguments(static_cast<int>(c.argv.size()), argv.data()), c.want);
  }
  EXPECT_TRUE(Arguments(0, nullptr).empty());
}

TEST(LookPath, SearchesPathForExecutableFiles) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b/dirtool");
  testing::WriteFile(dir / "a/tool", "#!/bin/sh\n", 0644);  // not executable: skipped
  testing::WriteFile(dir / "b/tool", "#!/bin/sh\n", 0755);
  testing::WriteFile(dir / "here", "#!/bin/sh\n", 0755);
  // The empty entry would be the current folder; it must not be searched.
  ScopedEnv path("PATH", ":" + (dir / "a") + ":" + (dir / "b"));
  fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());

  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"tool", dir / "b/tool"},
      {"dirtool", ""},
      {"missing", ""},
      {"here", ""},
      {"", ""},
      {dir / "b/tool", dir / "b/tool"},
      {dir / "a/tool", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookPath(c.name), c.want);
  }
  fs::current_path(old_cwd);
}

TEST(ExecutablePath, IsOurProgramWithLinksResolved) {
  std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
}

// Runs this test program again through a symbolic link; the second copy
// reports what it sees as its unresolved path.
TEST(ExecutablePath, UnresolvedKeepsTheLinkItWasStartedThrough) {
  if (getenv("VLMR_PLATFORM_REPORT_EXE") != nullptr) {
    printf("EXE=%s\n", ExecutablePathUnresolved().c_str());
    return;
  }
  EXPECT_EQ(fs::canonical(ExecutablePathUnresolved()), fs::canonical(ExecutablePath()));

  TempDir dir;
  fs::create_symlink(ExecutablePath(), dir / "linked-test");
  ProcessOptions o;
  o.program = dir / "linked-test";
  o.args = {"--gtest_filter=ExecutablePath.UnresolvedKeepsTheLinkItWasStartedThrough"};
  o.env = {{"VLMR_PLATFORM_REPORT_EXE", "1"}};
  auto r = RunProcess(Context().WithTimeout(60s), o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_NE(r->out.find("EXE=" + (dir / "linked-test") + "\n"), std::string::npos) << r->out;
}

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* pw = getpwnam("postgres");
    if (pw == nullptr) GTEST_SKIP() << "no postgres account";
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    int n = 64;
    std::vector<gid_t> groups(n);
    if (getgrouplist("postgres", gid_, groups.data(), &n) >= 0) {
      for (int i = 0; i < n; ++i) {
        if (groups[i] != gid_ && groups[i] != 0) extra_gid_ = groups[i];
      }
    }
  }
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  gid_t extra_gid_ = 0;  // a supplementary group of postgres, 0 when none
};

TEST_F(AccountTest, UserCanTraverseFollowsOwnerGroupOtherBits) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool want;
  };
  const std::vector<Case> cases = {
      {"open to all", 0755, 0, 0, true},
      {"root only", 0700, 0, 0, false},
      {"root group only", 0750, 0, 0, false},
      {"others may search", 0701, 0, 0, true},
      {"user's group", 0750, 0, gid_, true},
      {"group without search", 0760, 0, gid_, false},
      {"supplementary group", 0710, 0, extra_gid_, extra_gid_ != 0},
      {"owned by user", 0700, uid_, 0, true},
      // The owner class decides for the owner, whatever "other" allows.
      {"owner without search", 0601, uid_, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "mid/leaf");
    ASSERT_EQ(chown((dir / "mid").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod((dir / "mid").c_str(), c.mode), 0);
    EXPECT_EQ(UserCanTraverse("postgres", dir / "mid/leaf"), c.want);
    EXPECT_EQ(UserCanTraverse("postgres", dir / "mid"), c.want);
    // Folders not made yet are judged by the chain that exists.
    EXPECT_EQ(UserCanTraverse("postgres", dir / "mid/leaf/not/yet"), c.want);
    EXPECT_TRUE(UserCanTraverse("root", dir / "mid/leaf"));
  }
}

TEST_F(AccountTest, UserCanTraverseRefusesUnknownUsersAndFiles) {
  TempDir dir;
  testing::WriteFile(dir / "file", "x");
  EXPECT_FALSE(UserCanTraverse("velmora-no-such-user", dir.path()));
  EXPECT_FALSE(UserCanTraverse("postgres", dir / "file"));
  EXPECT_TRUE(UserCanTraverse("postgres", dir.path()));
}

TEST_F(AccountTest, ChownToUserWalksTheTreeWithoutFollowingLinks) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub/deeper");
  testing::WriteFile(dir / "tree/a", "a");
  testing::WriteFile(dir / "tree/sub/deeper/b", "b");
  testing::WriteFile(dir / "outside", "o");
  fs::create_symlink(dir / "outside", dir / "tree/link");

  auto owner = [](const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  };
  auto group = [](const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
  };

  ASSERT_TRUE(ChownToUser(dir / "tree", "postgres", false).has_value());
  EXPECT_EQ(owner(dir / "tree"), uid_);
  EXPECT_EQ(group(dir / "tree"), gid_);
  EXPECT_EQ(owner(dir / "tree/a"), 0u);

  auto r = ChownToUser(dir / "tree", "postgres", true);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  for (const char* p : {"tree", "tree/a", "tree/sub", "tree/sub/deeper", "tree/sub/deeper/b", "tree/link"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(owner(dir / p), uid_);
    EXPECT_EQ(group(dir / p), gid_);
  }
  EXPECT_EQ(owner(dir / "outside"), 0u);
}

TEST_F(AccountTest, ChownToUserReportsErrors) {
  TempDir dir;
  auto unknown = ChownToUser(dir.path(), "velmora-no-such-user", true);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "không có người dùng hệ thống velmora-no-such-user");

  auto missing = ChownToUser(dir / "missing", "postgres", true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "không đổi được chủ của " + (dir / "missing") + ": không tìm thấy file hoặc thư mục");
}

}  // namespace
}  // namespace velmora::platform
