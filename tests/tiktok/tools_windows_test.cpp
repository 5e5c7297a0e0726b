// Discovery and the check report on Windows: the places read from the
// environment (USERPROFILE, LOCALAPPDATA, APPDATA) and the two programs
// run as copies of the Windows stand-in.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "config/config.h"
#include "support/helpers.h"
#include "support/locations.h"
#include "tiktok/tools.h"
#include "tiktok/tools_fixture.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using velmora::testing::WriteFile;

// The machine's own places: USERPROFILE, LOCALAPPDATA, APPDATA and the data
// folder steer them, and the search path comes from PATH with its PATHEXT
// endings.
TEST_F(ToolsTest, DefaultPlacesComeFromTheEnvironment) {
  setenv("USERPROFILE", Dir("home").c_str(), 1);
  setenv("LOCALAPPDATA", Dir("local").c_str(), 1);
  setenv("APPDATA", Dir("roaming").c_str(), 1);
  ToolPlaces p = DefaultToolPlaces();
  EXPECT_EQ(p.layout, ToolLayout::kWindows);
  EXPECT_EQ(p.tool_dir, config::ToolsDir());
  EXPECT_EQ(p.home, Dir("home"));
  EXPECT_EQ(p.local_app_data, Dir("local"));
  EXPECT_EQ(p.app_data, Dir("roaming"));
  EXPECT_EQ(p.cache, "");
  EXPECT_TRUE(p.system_bins.empty());

  const std::string in_tools = testing::JoinNative(config::ToolsDir(), "yt-dlp.exe");
  WriteScript(ToPath(in_tools), "");
  Put({"local/Programs/Python/Python312/Scripts/yt-dlp.exe", "roaming/Python/Python311/Scripts/yt-dlp.exe",
       "path/ffmpeg.exe", "home/whisper-cpp/Release/whisper-cli.exe"});
  WriteFile(ToPath(Dir("home/whisper-models/ggml-large-v3-turbo.bin")), "m");
  WriteFile(ToPath(Dir("home/.cache/whisper-models/ggml-silero-v5.1.2.bin")), "m");
  Tools t = ResolveTools(model::Settings{});
  EXPECT_EQ(t.YtDlp, in_tools);
  EXPECT_EQ(t.Ffmpeg, Dir("path/ffmpeg.exe"));
  EXPECT_EQ(t.Whisper, Dir("home/whisper-cpp/Release/whisper-cli.exe"));
  EXPECT_EQ(t.WhisperModel, Dir("home/whisper-models/ggml-large-v3-turbo.bin"));
  EXPECT_EQ(t.VADModel, Dir("home/.cache/whisper-models/ggml-silero-v5.1.2.bin"));

  // Nothing is remembered: a removed tool is gone at the next call, and
  // the installers' places follow.
  fs::remove(ToPath(in_tools));
  EXPECT_EQ(ResolveTools(model::Settings{}).YtDlp, Dir("local/Programs/Python/Python312/Scripts/yt-dlp.exe"));
  Clear({"local"});
  EXPECT_EQ(ResolveTools(model::Settings{}).YtDlp, Dir("roaming/Python/Python311/Scripts/yt-dlp.exe"));
}

// The two programs are copies of the stand-in, each in its own folder with
// its own orders (see tests/fixtures/fake-yt-dlp): what they print, on
// which stream, and their exit status.
class ToolsCheckRunTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    tools_.YtDlp = Dir("yt/yt-dlp.exe");
    tools_.Ffmpeg = Dir("ff/ffmpeg.exe");
    for (const std::string* p : {&tools_.YtDlp, &tools_.Ffmpeg}) {
      fs::create_directories(ToPath(*p).parent_path());
      testing::InstallFakeTool(ToPath(*p), "fake-yt-dlp");
    }
  }
  // Orders both programs: `line` is one control line of the stand-in.
  void Control(const std::string& line) {
    for (const std::string* p : {&tools_.YtDlp, &tools_.Ffmpeg}) {
      fs::path dir = ToPath(*p).parent_path();
      WriteFile(dir / "control", line + "\n");
      fs::remove(dir / "calls.jsonl");
    }
  }
  // The arguments of every call the program saw.
  std::vector<std::vector<std::string>> Calls(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    std::ifstream f(ToPath(program).parent_path() / "calls.jsonl");
    for (std::string line; std::getline(f, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line)["args"].get<std::vector<std::string>>());
    }
    return out;
  }

  Tools tools_;
};

TEST_F(ToolsCheckRunTest, CheckRunsTheTwoPrograms) {
  const char* const kRowNames[] = {"yt-dlp", "ffmpeg"};
  // Printed output the stand-in replays, with forward slashes, which its
  // orders do not read as escapes.
  auto printed = [&](const std::string& name, const std::string& text) {
    WriteFile(ToPath(Dir(name)), text);
    std::string path = Dir(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return "out=" + path;
  };
  const std::string long_line(100, 'v');
  struct Case {
    std::string name;
    std::string control;
    bool ok;
    std::string version;
    std::string error_tail;  // what the error says after the program's name
  };
  const std::vector<Case> cases = {
      {"version line", printed("a.txt", "  2025.01.15  \r\nsecond line\r\n"), true, "2025.01.15", ""},
      {"long line cut to 80 bytes", printed("b.txt", long_line + "\n"), true, std::string(80, 'v'), ""},
      {"fails but prints a version", printed("c.txt", "4.4.1\n") + " err=warn exit=1", true, "4.4.1", ""},
      {"fails with an error", "err='ERROR: bad interpreter' exit=2", false, "",
       " báo lỗi (exit status 2): ERROR: bad interpreter"},
      {"fails silently", "exit=5", false, "", " báo lỗi (exit status 5)"},
      {"empty output", "exit=0", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.control);
    std::vector<ToolCheck> rows = Check(Context::Background(), tools_);
    ASSERT_EQ(rows.size(), 5u);
    for (int i : {0, 1}) {
      SCOPED_TRACE(kRowNames[i]);
      const std::string& program = i == 0 ? tools_.YtDlp : tools_.Ffmpeg;
      EXPECT_EQ(rows[i].Name, kRowNames[i]);
      EXPECT_EQ(rows[i].Path, program);
      EXPECT_EQ(rows[i].OK, c.ok) << rows[i].Error;
      EXPECT_EQ(rows[i].Version, c.version);
      // Each program ran once, with its own version argument alone.
      EXPECT_EQ(Calls(program), (std::vector<std::vector<std::string>>{{i == 0 ? "--version" : "-version"}}));
      if (c.ok) {
        EXPECT_EQ(rows[i].Error, "");
      } else {
        EXPECT_EQ(rows[i].Error, std::string(kRowNames[i]) + c.error_tail);
      }
    }
  }
}

// The 20-second limit of each version run sits under the caller's context;
// a shorter caller deadline shows the same time-out text without the wait.
TEST_F(ToolsCheckRunTest, CheckReportsAHangingProgramAsTimedOut) {
  Control("sleep=30");
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(1500));
  auto start = std::chrono::steady_clock::now();
  std::vector<ToolCheck> rows = Check(ctx, tools_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(rows[0].OK);
  EXPECT_EQ(rows[0].Error, "quá thời gian chờ (context deadline exceeded)");
}

}  // namespace
}  // namespace velmora::tiktok
