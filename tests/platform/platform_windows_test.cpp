// The Windows side of the platform layer, run under Wine: the user's
// folders, short names, a child's whole tree ended by its job object, the
// Run key value as the registry tool reads it back, the recycle bin.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"
#include "support/locations.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(WindowsFolders, FollowTheSystemsVariables) {
  ASSERT_FALSE(Env("LOCALAPPDATA").empty());
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {LocalAppDataDir(), Env("LOCALAPPDATA")},
      {UserCacheDir(), Env("LOCALAPPDATA")},
      {RoamingConfigDir(), Env("APPDATA")},
      {ProgramDataDir(), Env("ProgramData").empty() ? "C:\\ProgramData" : Env("ProgramData")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_FALSE(HomeDir().empty());
}

TEST(WindowsFolders, ShortNameNamesTheSameFolderWithoutSpaces) {
  TempDir dir;
  fs::path spaced = fs::path(dir.path()) / "Thu muc co dau cach";
  fs::create_directories(spaced);
  auto short_name = ShortPathName(spaced.string());
  ASSERT_TRUE(short_name.has_value());
  EXPECT_EQ(short_name->find(' '), std::string::npos) << *short_name;
  EXPECT_TRUE(fs::equivalent(fs::path(*short_name), spaced));
  EXPECT_FALSE(ShortPathName((fs::path(dir.path()) / "missing").string()).has_value());
}

// The stand-in tool copied under yt-dlp's name, ordered to start a child
// and wait for it: a deadline must end both (the job object), with the
// child's and the tool's process ids written into the folder.
class WindowsProcessTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = fs::path(dir_.path()) / "yt-dlp.exe";
    velmora::testing::InstallFakeTool(tool_, "fake-yt-dlp");
    std::ofstream(fs::path(dir_.path()) / "control") << "sleep=60\n";
  }

  static bool Running(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
  }

  static bool GoneWithin(DWORD pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (Running(pid)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The process id the tool wrote into `name` (it writes the whole number
  // at once), waiting for it up to 20 s; 0 when none came.
  DWORD ReadPid(const char* name) {
    auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      std::string text = testing::ReadFile(fs::path(dir_.path()) / name);
      if (!text.empty()) return static_cast<DWORD>(std::stoul(text));
      if (std::chrono::steady_clock::now() >= until) return 0;
      std::this_thread::sleep_for(50ms);
    }
  }

  TempDir dir_;
  fs::path tool_;
};

TEST_F(WindowsProcessTree, ADeadlineEndsTheToolAndItsChild) {
  ProcessOptions opts;
  opts.program = tool_.string();
  auto started = std::chrono::steady_clock::now();
  auto r = RunProcess(Context::Background().WithTimeout(8s), opts);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
  EXPECT_TRUE(GoneWithin(ReadPid("pid"), 5s));
  EXPECT_TRUE(GoneWithin(ReadPid("child.pid"), 5s));
}

TEST_F(WindowsProcessTree, KillingASpawnedChildEndsItsTree) {
  SpawnOptions opts;
  opts.program = tool_.string();
  auto child = Spawn(opts);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  DWORD tool = ReadPid("pid");
  DWORD grandchild = ReadPid("child.pid");
  ASSERT_TRUE(Running(grandchild));
  (*child)->Kill();
  EXPECT_TRUE((*child)->Wait(10s));
  EXPECT_TRUE(GoneWithin(tool, 5s));
  EXPECT_TRUE(GoneWithin(grandchild, 5s));
}

TEST(WindowsProcess, ReportsTheExitCodeAndOutputOfAWindowsProgram) {
  ProcessOptions opts;
  opts.program = "cmd.exe";
  opts.args = {"/c", "echo xin-chao& exit 3"};
  auto r = RunProcess(Context::Background().WithTimeout(30s), opts);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_NE(r->out.find("xin-chao"), std::string::npos) << r->out;
}

// What the registry tool of the system reads in the Run key.
std::optional<std::string> RegQueryRun() {
  ProcessOptions opts;
  opts.program = "reg.exe";
  opts.args = {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Velmora"};
  auto r = RunProcess(Context::Background().WithTimeout(30s), opts);
  if (!r || !r->ok()) return std::nullopt;
  return r->out;
}

TEST(WindowsAutostart, WritesTheRunValueTheRegistryToolReadsBack) {
  const std::string program = "C:\\Program Files\\Velmora thử\\velmora.exe";
  ASSERT_TRUE(SetAutostart(true, program).has_value());
  const std::string want = "\"" + program + "\" --tray";
  EXPECT_EQ(ReadAutostart().value_or(""), want);
  auto listed = RegQueryRun();
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("REG_SZ"), std::string::npos) << *listed;
  EXPECT_NE(listed->find("velmora.exe\" --tray"), std::string::npos) << *listed;

  // Turning it on again with the same program leaves it as it is; off
  // removes it, and off again is no error.
  ASSERT_TRUE(SetAutostart(true, program).has_value());
  EXPECT_EQ(ReadAutostart().value_or(""), want);
  ASSERT_TRUE(SetAutostart(false, program).has_value());
  EXPECT_FALSE(ReadAutostart().has_value());
  EXPECT_FALSE(RegQueryRun().has_value());
  EXPECT_TRUE(SetAutostart(false, program).has_value());
}

TEST(WindowsTrash, MovesAFileAwayAndKeepsItWhenItCannot) {
  TempDir dir;
  fs::path file = fs::path(dir.path()) / "velmora-2026-12-18.dump";
  std::ofstream(file) << "dump";
  auto moved = MoveToTrash(Context::Background(), file.string());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_FALSE(fs::exists(file));

  auto missing = MoveToTrash(Context::Background(), (fs::path(dir.path()) / "missing.dump").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("thùng rác"), std::string::npos);
}

}  // namespace
}  // namespace velmora::platform
