// Spawn and the Child handle against real shells.
#include <pwd.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::ProcessGone;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitForFileText;

SpawnOptions Sh(const std::string& script, std::vector<std::string> extra = {}) {
  return velmora::testing::Sh<SpawnOptions>(script, std::move(extra));
}

std::unique_ptr<Child> MustSpawn(const SpawnOptions& o) {
  auto r = Spawn(o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? std::move(*r) : nullptr;
}

TEST(Spawn, ReportsExitCodeAfterWait) {
  struct Case {
    const char* script;
    int exit_code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 9", 9}, {"kill -KILL $$", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = MustSpawn(Sh(c.script));
    ASSERT_NE(child, nullptr);
    EXPECT_GT(child->Pid(), 0);
    ASSERT_TRUE(child->Wait(20s));
    EXPECT_EQ(child->ExitCode(), c.exit_code);
    EXPECT_TRUE(child->Wait(0ms));  // stays ended
  }
}

TEST(Spawn, RunningChildHasNoExitCodeUntilTerminated) {
  auto child = MustSpawn(Sh("exec sleep 30"));
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->Wait(100ms));
  EXPECT_EQ(child->ExitCode(), std::nullopt);
  child->Terminate();
  ASSERT_TRUE(child->Wait(20s));
  EXPECT_EQ(child->ExitCode(), -1);
}

TEST(Spawn, TerminateFromAnotherThreadEndsAWait) {
  auto child = MustSpawn(Sh("exec sleep 30"));
  ASSERT_NE(child, nullptr);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    child->Terminate();
  });
  EXPECT_TRUE(child->Wait(20s));
  EXPECT_EQ(child->ExitCode(), -1);
}

TEST(Spawn, AppendsOutputToLogFile) {
  TempDir dir;
  testing::WriteFile(dir / "log", "before\n");
  SpawnOptions o = Sh("echo out; echo err >&2; cat");  // cat: stdin is /dev/null
  o.log_file = dir / "log";
  auto child = MustSpawn(o);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->Wait(20s));
  EXPECT_EQ(child->ExitCode(), 0);
  EXPECT_EQ(ReadFile(dir / "log"), "before\nout\nerr\n");
}

TEST(Spawn, KillEndsTheWholeTree) {
  TempDir dir;
  SpawnOptions o = Sh("sleep 30 & echo $!; wait");
  o.log_file = dir / "log";
  auto child = MustSpawn(o);
  ASSERT_NE(child, nullptr);
  int grandchild = std::atoi(WaitForFileText(dir / "log").c_str());
  ASSERT_GT(grandchild, 0);
  child->Kill();
  ASSERT_TRUE(child->Wait(20s));
  EXPECT_EQ(child->ExitCode(), -1);
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(Spawn, DestroyingTheHandleKillsARunningChild) {
  TempDir dir;
  SpawnOptions o = Sh("sleep 30 & echo $!; wait");
  o.log_file = dir / "log";
  auto child = MustSpawn(o);
  ASSERT_NE(child, nullptr);
  int pid = child->Pid();
  int grandchild = std::atoi(WaitForFileText(dir / "log").c_str());
  ASSERT_GT(grandchild, 0);
  child.reset();
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_TRUE(ProcessGone(grandchild));
}

// A helper process spawns the child with a lifeline and then dies without
// any cleanup (_exit): the child must read end-of-file on its stdin.
TEST(Spawn, LifelineClosesWhenItsHolderDies) {
  TempDir dir;
  const std::string marker = dir / "gone";
  int to_parent[2];
  int to_helper[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_helper), 0);

  pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    close(to_parent[0]);
    close(to_helper[1]);
    SpawnOptions o = Sh("read x; echo gone > \"$1\"", {marker});
    o.lifeline = true;
    auto r = Spawn(o);
    int pid = r ? (*r)->Pid() : -1;
    ssize_t w = write(to_parent[1], &pid, sizeof pid);
    (void)w;
    char go;
    ssize_t got = read(to_helper[0], &go, 1);  // until the test lets us die
    (void)got;
    _exit(0);
  }
  close(to_parent[1]);
  close(to_helper[0]);
  int pid = -1;
  ASSERT_EQ(read(to_parent[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  close(to_parent[0]);
  ASSERT_GT(pid, 0);

  // While the holder lives the child keeps waiting on its stdin.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(ProcessGone(pid, 0ms));

  close(to_helper[1]);
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_EQ(WaitForFileText(marker), "gone\n");
  EXPECT_TRUE(ProcessGone(pid));
}

TEST(Spawn, FailsToStartWithReason) {
  TempDir dir;
  struct Case {
    std::string program;
    std::string log_file;
    std::string want;
  };
  const Case cases[] = {
      {"/nonexistent/velmora-prog", "", "không chạy được /nonexistent/velmora-prog: "},
      {"velmora-no-such-program", "", "không chạy được velmora-no-such-program: không tìm thấy trên PATH"},
      {"/bin/sh", dir / "missing/log",
       "không chạy được /bin/sh: không mở được file nhật ký " + (dir / "missing/log") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    SpawnOptions o;
    o.program = c.program;
    o.log_file = c.log_file;
    auto r = Spawn(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
  }
}

TEST(Spawn, RunsAsUserWhenRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* pw = getpwnam("postgres");
  if (pw == nullptr) GTEST_SKIP() << "no postgres account";
  TempDir dir;
  SpawnOptions o = Sh("id -u");
  o.run_as_user = "postgres";
  o.log_file = dir / "log";
  auto child = MustSpawn(o);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->Wait(20s));
  EXPECT_EQ(ReadFile(dir / "log"), std::to_string(pw->pw_uid) + "\n");

  o.run_as_user = "velmora-no-such-user";
  auto r = Spawn(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "không chạy được /bin/sh: không có người dùng hệ thống velmora-no-such-user");
}

}  // namespace
}  // namespace velmora::platform
