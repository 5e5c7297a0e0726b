// The user's folders and handing folders and links to the desktop.
#include <pwd.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WaitForFileText;

TEST(Folders, FollowXdgVariablesWhenAbsolute) {
  struct Dir {
    const char* name;
    std::function<std::string()> fn;
    const char* var;
    const char* under_home;
  };
  const Dir dirs[] = {
      {"LocalAppDataDir", LocalAppDataDir, "XDG_DATA_HOME", "/.local/share"},
      {"RoamingConfigDir", RoamingConfigDir, "XDG_CONFIG_HOME", "/.config"},
      {"UserCacheDir", UserCacheDir, "XDG_CACHE_HOME", "/.cache"},
  };
  struct Value {
    std::optional<std::string> value;
    bool used;
  };
  const Value values[] = {
      {"/srv/velmora-xdg", true},
      {"relative/xdg", false},  // only absolute values count
      {"", false},
      {std::nullopt, false},
  };
  ScopedEnv home("HOME", "/home/velmora-test");
  for (const auto& d : dirs) {
    for (const auto& v : values) {
      SCOPED_TRACE(std::string(d.name) + " with " + v.value.value_or("(unset)"));
      ScopedEnv var(d.var, v.value);
      EXPECT_EQ(d.fn(), v.used ? *v.value : std::string("/home/velmora-test") + d.under_home);
    }
  }
}

TEST(Folders, ProgramDataIsVarLib) { EXPECT_EQ(ProgramDataDir(), "/var/lib"); }

TEST(Folders, HomeFromEnvironmentElseAccount) {
  {
    ScopedEnv home("HOME", "/home/velmora-test");
    EXPECT_EQ(HomeDir(), "/home/velmora-test");
  }
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(HomeDir(), pw->pw_dir);
    EXPECT_EQ(UserCacheDir(), std::string(pw->pw_dir) + "/.cache");
  }
}

// Fake openers on a private PATH record the arguments they were given.
class DesktopTest : public ::testing::Test {
 protected:
  void AddOpener(const std::string& name) {
    // Written aside and moved, so a reader never sees half of it.
    testing::WriteFile(dir_ / name,
                       "#!/bin/sh\nlog=\"$VLMR_PLATFORM_OPENER_LOG\"\n"
                       "printf '%s\\n' \"$@\" > \"$log.part\" && /bin/mv \"$log.part\" \"$log\"\n",
                       0755);
  }
  std::string Recorded() { return WaitForFileText(dir_ / "opened"); }

  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path()};
  ScopedEnv log_{"VLMR_PLATFORM_OPENER_LOG", dir_ / "opened"};
};

TEST_F(DesktopTest, PrefersXdgOpen) {
  AddOpener("xdg-open");
  AddOpener("gio");
  ASSERT_TRUE(OpenFolder("/srv/some folder").has_value());
  EXPECT_EQ(Recorded(), "/srv/some folder\n");
  // Started detached: nothing is left for us to reap.
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST_F(DesktopTest, FallsBackToGio) {
  AddOpener("gio");
  ASSERT_TRUE(OpenLink("https://example.com/a?b=c").has_value());
  EXPECT_EQ(Recorded(), "open\nhttps://example.com/a?b=c\n");
}

TEST_F(DesktopTest, KeepsOptionLikeTargetsFromBeingOptions) {
  AddOpener("xdg-open");
  ASSERT_TRUE(OpenFolder("-weird").has_value());
  EXPECT_EQ(Recorded(), "./-weird\n");
}

// Anything but a web link could make the opener run a program.
TEST_F(DesktopTest, OpensOnlyWebLinks) {
  AddOpener("xdg-open");
  for (const char* url : {"--help", "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(url);
    auto link = OpenLink(url);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().message, std::string("không mở được ") + url + ": địa chỉ không hợp lệ");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "opened"));
  ASSERT_TRUE(OpenLink("HTTPS://example.com/x").has_value());
  EXPECT_EQ(Recorded(), "HTTPS://example.com/x\n");
}

TEST_F(DesktopTest, FailsWithoutAnOpener) {
  auto folder = OpenFolder("/srv/x");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "không mở được /srv/x: không có xdg-open");
  auto link = OpenLink("https://example.com");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message, "không mở được https://example.com: không có xdg-open");
}

// A title that looks like an option stays text; the notifier's failure
// comes back as a value with its own words.
TEST_F(DesktopTest, NotificationsGoThroughNotifySend) {
  auto missing = ShowNotification(Context(), "t", "b");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "không hiện được thông báo: không có notify-send (gói libnotify-bin)");

  AddOpener("notify-send");
  ASSERT_TRUE(ShowNotification(Context(), "--urgency=critical ★ @abc", "▶ 1.000 view\nvideo").has_value());
  EXPECT_EQ(Recorded(), "--app-name=Velmora\n--\n--urgency=critical ★ @abc\n▶ 1.000 view\nvideo\n");

  testing::WriteFile(dir_ / "notify-send", "#!/bin/sh\necho 'Cannot autolaunch D-Bus' >&2\nexit 1\n", 0755);
  auto failed = ShowNotification(Context(), "t", "b");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "không hiện được thông báo: Cannot autolaunch D-Bus");
}

}  // namespace
}  // namespace velmora::platform
