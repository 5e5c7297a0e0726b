// Discovery and the check report on Linux: the places read from the
// environment (HOME, XDG_CACHE_HOME, the system program folders) and the
// two programs run as shell scripts.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/helpers.h"
#include "tiktok/tools.h"
#include "tiktok/tools_fixture.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;
using velmora::testing::WriteFile;

const char* const kRowNames[] = {"yt-dlp", "ffmpeg", "whisper-cli", "model whisper",
                                 "model VAD (silero)"};

// The machine's own places: HOME, XDG_CACHE_HOME and the data folder steer
// them, and the search path comes from PATH.
TEST_F(ToolsTest, DefaultPlacesComeFromTheEnvironment) {
  setenv("XDG_CACHE_HOME", Dir("xdg-cache").c_str(), 1);
  ToolPlaces p = DefaultToolPlaces();
  EXPECT_EQ(p.layout, ToolLayout::kLinux);
  EXPECT_EQ(p.tool_dir, config::ToolsDir());
  EXPECT_EQ(p.home, Dir("home"));
  EXPECT_EQ(p.cache, Dir("xdg-cache"));
  EXPECT_EQ(p.system_bins, (std::vector<std::string>{"/usr/local/bin", "/usr/bin"}));

  WriteScript(fs::path(config::ToolsDir()) / "yt-dlp", "echo 1");
  WriteScript(Dir("path/ffmpeg"), "echo 1");
  WriteScript(Dir("home/whisper.cpp/build/bin/whisper-cli"), "echo 1");
  WriteFile(Dir("xdg-cache/whisper-models/ggml-large-v3-turbo.bin"), "m");
  WriteFile(Dir("home/.cache/whisper-models/ggml-silero-v5.1.2.bin"), "m");
  Tools t = ResolveTools(model::Settings{});
  EXPECT_EQ(t.YtDlp, (fs::path(config::ToolsDir()) / "yt-dlp").string());
  EXPECT_EQ(t.Ffmpeg, Dir("path/ffmpeg"));
  EXPECT_EQ(t.Whisper, Dir("home/whisper.cpp/build/bin/whisper-cli"));
  EXPECT_EQ(t.WhisperModel, Dir("xdg-cache/whisper-models/ggml-large-v3-turbo.bin"));
  EXPECT_EQ(t.VADModel, Dir("home/.cache/whisper-models/ggml-silero-v5.1.2.bin"));

  // Nothing is remembered: a removed tool is gone at the next call.
  fs::remove(fs::path(config::ToolsDir()) / "yt-dlp");
  EXPECT_NE(ResolveTools(model::Settings{}).YtDlp, (fs::path(config::ToolsDir()) / "yt-dlp").string());
}

TEST_F(ToolsTest, CheckRunsTheTwoPrograms) {
  const std::string long_line(100, 'v');
  struct Case {
    std::string name;
    std::string script;  // body of the fake program; "" means no file
    bool ok;
    std::string version;
    std::string error_tail;  // what the error says after the program's file name
  };
  const std::vector<Case> cases = {
      {"version line", "echo '  2025.01.15  '\necho second line", true, "2025.01.15", ""},
      {"argument passed", "echo \"$#:$1\"", true, "", ""},  // version checked below
      {"long line cut to 80 bytes", "echo " + long_line, true, std::string(80, 'v'), ""},
      {"fails but prints a version", "echo 4.4.1\necho warn >&2\nexit 1", true, "4.4.1", ""},
      {"fails with an error", "echo 'ERROR: bad interpreter' >&2\nexit 2", false, "",
       " báo lỗi (exit status 2): ERROR: bad interpreter"},
      {"fails silently", "exit 5", false, "", " báo lỗi (exit status 5)"},
      {"empty output", "true", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tools t;
    t.YtDlp = Dir("fake/yt-dlp");
    t.Ffmpeg = Dir("fake/ffmpeg");
    WriteScript(t.YtDlp, c.script);
    WriteScript(t.Ffmpeg, c.script);
    std::vector<ToolCheck> rows = Check(Context::Background(), t);
    ASSERT_EQ(rows.size(), 5u);
    for (int i : {0, 1}) {
      SCOPED_TRACE(kRowNames[i]);
      EXPECT_EQ(rows[i].Name, kRowNames[i]);
      EXPECT_EQ(rows[i].Path, i == 0 ? t.YtDlp : t.Ffmpeg);
      EXPECT_EQ(rows[i].OK, c.ok);
      if (c.name == "argument passed") {
        EXPECT_EQ(rows[i].Version, i == 0 ? "1:--version" : "1:-version");
      } else {
        EXPECT_EQ(rows[i].Version, c.version);
      }
      if (c.ok) {
        EXPECT_EQ(rows[i].Error, "");
      } else {
        // The same text the package runner gives every tool failure.
        RunOutput r = run(Context::Background(), i == 0 ? t.YtDlp : t.Ffmpeg, {"--version"});
        EXPECT_EQ(rows[i].Error, shortErr(r.error, r.err));
        EXPECT_EQ(rows[i].Error, std::string(i == 0 ? "yt-dlp" : "ffmpeg") + c.error_tail);
      }
    }
  }
}

// The 20-second limit of each version run sits under the caller's context;
// a shorter caller deadline shows the same time-out text without the wait.
TEST_F(ToolsTest, CheckReportsAHangingProgramAsTimedOut) {
  Tools t;
  t.YtDlp = Dir("fake/yt-dlp");
  WriteScript(t.YtDlp, "exec /bin/sleep 30");  // PATH holds only the test folder
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  std::vector<ToolCheck> rows = Check(ctx, t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(rows[0].OK);
  EXPECT_EQ(rows[0].Error, "quá thời gian chờ (context deadline exceeded)");
}

// The real programs, when this machine has them (Debian packages).
TEST_F(ToolsTest, CheckReadsRealVersions) {
  const bool have_ytdlp = fs::exists("/usr/bin/yt-dlp");
  const bool have_ffmpeg = fs::exists("/usr/bin/ffmpeg");
  if (!have_ytdlp && !have_ffmpeg) GTEST_SKIP() << "neither /usr/bin/yt-dlp nor /usr/bin/ffmpeg";
  setenv("PATH", "/usr/bin:/bin", 1);
  Tools t = ResolveTools(model::Settings{});
  std::vector<ToolCheck> rows = Check(Context::Background(), t);
  if (have_ytdlp) {
    EXPECT_EQ(rows[0].Path, "/usr/bin/yt-dlp");
    // yt-dlp prints its release date: YYYY.MM.DD, maybe with a suffix.
    ASSERT_GE(rows[0].Version.size(), 10u) << rows[0].Version;
    EXPECT_EQ(rows[0].Version[4], '.') << rows[0].Version;
    EXPECT_EQ(rows[0].Version[7], '.') << rows[0].Version;
    // Debian 12's own package (2023.03.04) is too old for TikTok.
    EXPECT_EQ(rows[0].OK, !YtDlpTooOld(rows[0].Version)) << rows[0].Error;
    if (!rows[0].OK) {
      EXPECT_EQ(rows[0].Error, StaleYtDlpText(rows[0].Version));
    }
  }
  if (have_ffmpeg) {
    EXPECT_EQ(rows[1].Path, "/usr/bin/ffmpeg");
    EXPECT_TRUE(rows[1].OK) << rows[1].Error;
    EXPECT_TRUE(rows[1].Version.starts_with("ffmpeg version ")) << rows[1].Version;
    EXPECT_LE(rows[1].Version.size(), 80u);
  }
}

}  // namespace
}  // namespace velmora::tiktok
