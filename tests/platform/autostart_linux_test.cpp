// The login entry: written once, rewritten for another program path,
// removed when turned off.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string EntryFile(const TempDir& dir) { return dir / "config/autostart/velmora.desktop"; }

std::optional<std::string> ExecLine(const std::string& text) {
  size_t at = text.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST(Autostart, WritesOnceAndRewritesForAnotherProgram) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  ASSERT_FALSE(ReadAutostart());

  ASSERT_TRUE(SetAutostart(true, "/opt/velmora/velmora"));
  auto text = ReadAutostart();
  ASSERT_TRUE(text);
  EXPECT_EQ(ExecLine(*text), "Exec=/opt/velmora/velmora --tray");
  EXPECT_NE(text->find("[Desktop Entry]\n"), std::string::npos);

  // The same program again: the file is left as it is (a marker written
  // into it survives only if nothing rewrote it).
  struct stat before {};
  ASSERT_EQ(stat(EntryFile(dir).c_str(), &before), 0);
  ASSERT_TRUE(SetAutostart(true, "/opt/velmora/velmora"));
  struct stat after {};
  ASSERT_EQ(stat(EntryFile(dir).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  // Another path, or an entry edited by hand: written again.
  ASSERT_TRUE(SetAutostart(true, "/home/an/Velmora/velmora"));
  EXPECT_EQ(ExecLine(*ReadAutostart()), "Exec=/home/an/Velmora/velmora --tray");
  {
    std::ofstream edit(EntryFile(dir), std::ios::trunc);
    edit << "[Desktop Entry]\nExec=/somewhere/else\n";
  }
  ASSERT_TRUE(SetAutostart(true, "/home/an/Velmora/velmora"));
  EXPECT_EQ(ExecLine(*ReadAutostart()), "Exec=/home/an/Velmora/velmora --tray");
}

TEST(Autostart, QuotesPathsTheDesktopWouldSplit) {
  struct Case {
    std::string program;
    std::string exec;
  };
  const Case cases[] = {
      {"/opt/velmora/velmora", "Exec=/opt/velmora/velmora --tray"},
      {"/home/an/Ứng dụng/velmora", "Exec=\"/home/an/Ứng dụng/velmora\" --tray"},
      {"/home/an/$HOME/velmora", "Exec=\"/home/an/\\$HOME/velmora\" --tray"},
      {"/home/an/100%/velmora", "Exec=/home/an/100%%/velmora --tray"},
      {"/home/an/a\"b/velmora", "Exec=\"/home/an/a\\\"b/velmora\" --tray"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
    ASSERT_TRUE(SetAutostart(true, c.program)) << c.program;
    EXPECT_EQ(ExecLine(*ReadAutostart()), c.exec) << c.program;
  }
}

TEST(Autostart, TurningOffRemovesAndAbsentIsNoError) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  EXPECT_TRUE(SetAutostart(false, "/opt/velmora/velmora"));  // nothing there yet
  ASSERT_TRUE(SetAutostart(true, "/opt/velmora/velmora"));
  ASSERT_TRUE(ReadAutostart());
  EXPECT_TRUE(SetAutostart(false, "/opt/velmora/velmora"));
  EXPECT_FALSE(ReadAutostart());
  EXPECT_FALSE(std::filesystem::exists(EntryFile(dir)));
}

TEST(Autostart, ReportsAFolderItCannotWrite) {
  TempDir dir;
  // The autostart folder's place is taken by a file.
  std::filesystem::create_directories(dir / "config");
  { std::ofstream(dir / "config/autostart") << "x"; }
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  auto r = SetAutostart(true, "/opt/velmora/velmora");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("autostart"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace velmora::platform
