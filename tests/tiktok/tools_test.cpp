#include "tiktok/tools.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;
using velmora::testing::WriteFile;

// A stand-in program: a shell script with the given body.
void WriteScript(const fs::path& p, const std::string& body) {
  WriteFile(p, "#!/bin/sh\n" + body + "\n", 0755);
}

// Environment variables discovery reads, restored after each test so that
// no test sees another's HOME or PATH.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::string> names) {
    for (auto& n : names) {
      const char* v = std::getenv(n.c_str());
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~ScopedEnv() {
    for (auto& [n, v] : saved_) {
      if (v) {
        setenv(n.c_str(), v->c_str(), 1);
      } else {
        unsetenv(n.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ToolsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    env_.emplace(std::vector<std::string>{"HOME", "PATH", "XDG_CACHE_HOME"});
    root_ = temp_dir();
    // The search path holds only the test's own folder, so the machine's
    // real tools never leak into a case.
    fs::create_directories(Dir("path"));
    setenv("PATH", Dir("path").c_str(), 1);
    setenv("HOME", Dir("home").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    env_.reset();
    TempDirTest::TearDown();
  }

  std::string Dir(const std::string& name) const { return (root_ / name).string(); }

  // Places inside the test folder only: system folders are stand-ins too.
  ToolPlaces Places(ToolLayout layout = ToolLayout::kLinux) const {
    ToolPlaces p;
    p.layout = layout;
    p.tool_dir = Dir("tools");
    p.home = Dir("home");
    p.cache = Dir("xdg-cache");
    p.local_app_data = Dir("local");
    p.app_data = Dir("roaming");
    p.system_bins = {Dir("usr-local-bin"), Dir("usr-bin")};
    return p;
  }

  fs::path root_;
  std::optional<ScopedEnv> env_;
};

// ---- Programs: order of the places -----------------------------------------

struct ProgramCase {
  std::string name;
  std::string setting;  // "<root>" stands for the test folder
  std::vector<std::string> files;  // relative to the test folder
  std::string want;                // relative to the test folder, or empty
};

struct ProgramKind {
  std::string file;
  std::string model::Settings::*setting;
  std::string Tools::*field;
  std::string fallback;  // a Linux fallback place of this program
};

TEST_F(ToolsTest, ProgramPlacesFollowTheirOrder) {
  const std::vector<ProgramKind> kinds = {
      {"yt-dlp", &model::Settings::YtDlpPath, &Tools::YtDlp, "home/.local/bin/yt-dlp"},
      {"ffmpeg", &model::Settings::FfmpegPath, &Tools::Ffmpeg, "usr-bin/ffmpeg"},
      {"whisper-cli", &model::Settings::WhisperPath, &Tools::Whisper,
       "home/whisper.cpp/build/bin/whisper-cli"},
  };
  for (const ProgramKind& k : kinds) {
    const std::string set = "set/my-" + k.file;
    const std::string tools = "tools/" + k.file;
    const std::string path = "path/" + k.file;
    const std::vector<ProgramCase> cases = {
        {"setting wins", "<root>/" + set, {set, tools, path, k.fallback}, set},
        {"tool folder before search path", "", {tools, path, k.fallback}, tools},
        {"blank setting counts as empty", "  \t", {tools, path}, tools},
        {"search path before fallback", "", {path, k.fallback}, path},
        {"fallback last", "", {k.fallback}, k.fallback},
        {"missing setting skips tool folder", "<root>/set/gone", {tools, path, k.fallback}, path},
        {"missing setting still tries fallback", "<root>/set/gone", {tools, k.fallback},
         k.fallback},
        {"missing setting and nothing else", "<root>/set/gone", {tools}, ""},
        {"setting is a folder", "<root>/set", {set, path}, path},
        {"setting trimmed", "  <root>/" + set + " ", {set, tools}, set},
        {"setting as a name on the search path", "other-" + k.file,
         {"path/other-" + k.file, path}, "path/other-" + k.file},
        {"nothing anywhere", "", {}, ""},
    };
    for (const ProgramCase& c : cases) {
      SCOPED_TRACE(k.file + ": " + c.name);
      for (const std::string& f : c.files) WriteScript(root_ / f, "echo 1");
      model::Settings s;
      std::string setting = c.setting;
      if (auto at = setting.find("<root>"); at != std::string::npos) {
        setting.replace(at, 6, root_.string());
      }
      s.*k.setting = setting;
      Tools t = ResolveTools(s, Places());
      EXPECT_EQ(t.*k.field, c.want.empty() ? "" : (root_ / c.want).string());
      for (const std::string& f : c.files) fs::remove(root_ / f);
    }
  }
}

TEST_F(ToolsTest, LinuxFallbacksInOrder) {
  // Each row adds one more place; the earliest existing one must win.
  const std::vector<std::string> order = {
      "home/whisper.cpp/build/bin/whisper-cli", "home/whisper-cpp/build/bin/whisper-cli",
      "home/.local/bin/whisper-cli", "usr-local-bin/whisper-cli", "usr-bin/whisper-cli"};
  for (size_t i = order.size(); i-- > 0;) {
    WriteScript(root_ / order[i], "echo 1");
    EXPECT_EQ(ResolveTools({}, Places()).Whisper, (root_ / order[i]).string()) << order[i];
  }
  WriteScript(root_ / "home/yt-dlp", "echo 1");
  EXPECT_EQ(ResolveTools({}, Places()).YtDlp, (root_ / "home/yt-dlp").string());
  WriteScript(root_ / "usr-bin/yt-dlp", "echo 1");
  EXPECT_EQ(ResolveTools({}, Places()).YtDlp, (root_ / "usr-bin/yt-dlp").string());
}

TEST_F(ToolsTest, WindowsPlaces) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string Tools::*field;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"tool folder uses the .exe name", {"tools/yt-dlp.exe", "tools/yt-dlp"}, &Tools::YtDlp,
       "tools/yt-dlp.exe"},
      {"later Python wins",
       {"local/Programs/Python/Python311/Scripts/yt-dlp.exe",
        "local/Programs/Python/Python312/Scripts/yt-dlp.exe", "roaming/Python/Python313/Scripts/yt-dlp.exe"},
       &Tools::YtDlp, "local/Programs/Python/Python312/Scripts/yt-dlp.exe"},
      {"Python folder without the program does not count",
       {"local/Programs/Python/Python311/Scripts/yt-dlp.exe",
        "local/Programs/Python/Python312/Scripts/pip.exe"},
       &Tools::YtDlp, "local/Programs/Python/Python311/Scripts/yt-dlp.exe"},
      {"roaming Python", {"roaming/Python/Python310/Scripts/yt-dlp.exe", "home/yt-dlp.exe"},
       &Tools::YtDlp, "roaming/Python/Python310/Scripts/yt-dlp.exe"},
      {"home yt-dlp", {"home/yt-dlp.exe", "home/.local/bin/yt-dlp"}, &Tools::YtDlp,
       "home/yt-dlp.exe"},
      {"winget FFmpeg",
       {"local/Microsoft/WinGet/Packages/Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/"
        "ffmpeg-7.1-full_build/bin/ffmpeg.exe"},
       &Tools::Ffmpeg,
       "local/Microsoft/WinGet/Packages/Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/"
       "ffmpeg-7.1-full_build/bin/ffmpeg.exe"},
      {"Linux places are not Windows places", {"usr-bin/ffmpeg", "usr-bin/ffmpeg.exe"},
       &Tools::Ffmpeg, ""},
      {"whisper Release before build",
       {"home/whisper-cpp/build/bin/Release/whisper-cli.exe",
        "home/whisper-cpp/Release/whisper-cli.exe"},
       &Tools::Whisper, "home/whisper-cpp/Release/whisper-cli.exe"},
      {"whisper build folder", {"home/whisper-cpp/build/bin/Release/whisper-cli.exe"},
       &Tools::Whisper, "home/whisper-cpp/build/bin/Release/whisper-cli.exe"},
      {"model in home before cache",
       {"home/.cache/whisper-models/ggml-large-v3-turbo.bin",
        "home/whisper-models/ggml-large-v3-turbo.bin"},
       &Tools::WhisperModel, "home/whisper-models/ggml-large-v3-turbo.bin"},
      {"model not taken from the tool folder", {"tools/ggml-large-v3-turbo.bin"},
       &Tools::WhisperModel, ""},
      {"VAD cache before home",
       {"home/whisper-models/ggml-silero-v5.1.2.bin",
        "home/.cache/whisper-models/ggml-silero-v5.1.2.bin"},
       &Tools::VADModel, "home/.cache/whisper-models/ggml-silero-v5.1.2.bin"},
      {"VAD other version",
       {"home/whisper-models/ggml-silero-v6.0.bin", "home/whisper-models/ggml-silero-v5.0.bin"},
       &Tools::VADModel, "home/whisper-models/ggml-silero-v6.0.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "tools");
    for (const char* d : {"home", "local", "roaming", "usr-bin"}) fs::remove_all(root_ / d);
    for (const std::string& f : c.files) WriteScript(root_ / f, "echo 1");
    Tools t = ResolveTools({}, Places(ToolLayout::kWindows));
    EXPECT_EQ(t.*c.field, c.want.empty() ? "" : (root_ / c.want).string());
  }
}

// ---- Model files -------------------------------------------------------------

TEST_F(ToolsTest, ModelFiles) {
  struct Case {
    std::string name;
    std::string setting;
    std::vector<std::string> files;
    std::string want_model, want_vad;
  };
  const std::string kTurbo = "ggml-large-v3-turbo.bin";
  const std::string kSilero = "ggml-silero-v5.1.2.bin";
  const std::vector<Case> cases = {
      {"nothing", "", {}, "", ""},
      {"setting wins", "<root>/m/custom.bin",
       {"m/custom.bin", "home/whisper-models/" + kTurbo}, "m/custom.bin", ""},
      {"missing setting falls back", "<root>/m/gone.bin", {"xdg-cache/whisper-models/" + kTurbo},
       "xdg-cache/whisper-models/" + kTurbo, ""},
      {"setting pattern takes the last match", "<root>/m/ggml-*.bin",
       {"m/ggml-base.bin", "m/ggml-small.bin", "m/ggml-medium.bin"}, "m/ggml-small.bin", ""},
      {"home folder before cache",
       "",
       {"xdg-cache/whisper-models/" + kTurbo, "home/whisper-models/" + kTurbo},
       "home/whisper-models/" + kTurbo,
       ""},
      {"XDG cache before ~/.cache",
       "",
       {"home/.cache/whisper-models/" + kTurbo, "xdg-cache/whisper-models/" + kTurbo,
        "xdg-cache/whisper-models/" + kSilero, "home/.cache/whisper-models/" + kSilero},
       "xdg-cache/whisper-models/" + kTurbo,
       "xdg-cache/whisper-models/" + kSilero},
      {"~/.cache", "", {"home/.cache/whisper-models/" + kTurbo, "home/.cache/whisper-models/" + kSilero},
       "home/.cache/whisper-models/" + kTurbo, "home/.cache/whisper-models/" + kSilero},
      {"tool folder last", "", {"tools/" + kTurbo, "tools/" + kSilero}, "tools/" + kTurbo,
       "tools/" + kSilero},
      {"VAD exact version anywhere before other versions",
       "",
       {"xdg-cache/whisper-models/ggml-silero-v6.0.bin", "tools/" + kSilero},
       "",
       "tools/" + kSilero},
      {"VAD other versions: later name",
       "",
       {"home/whisper-models/ggml-silero-v5.0.bin", "home/whisper-models/ggml-silero-v6.0.bin",
        "tools/ggml-silero-v7.bin"},
       "",
       "home/whisper-models/ggml-silero-v6.0.bin"},
      {"a folder with the model's name does not count", "",
       {"home/whisper-models/" + kTurbo + "/x", "tools/" + kTurbo}, "tools/" + kTurbo, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"home", "xdg-cache", "tools", "m"}) fs::remove_all(root_ / d);
    for (const std::string& f : c.files) WriteFile(root_ / f, "model");
    model::Settings s;
    s.WhisperModel = c.setting;
    if (auto at = s.WhisperModel.find("<root>"); at != std::string::npos) {
      s.WhisperModel.replace(at, 6, root_.string());
    }
    Tools t = ResolveTools(s, Places());
    EXPECT_EQ(t.WhisperModel, c.want_model.empty() ? "" : (root_ / c.want_model).string());
    EXPECT_EQ(t.VADModel, c.want_vad.empty() ? "" : (root_ / c.want_vad).string());
  }
}

TEST_F(ToolsTest, FirstExisting) {
  WriteFile(root_ / "a/one.txt", "1");
  WriteFile(root_ / "a/two.txt", "2");
  fs::create_directories(root_ / "a/zz.txt");
  WriteFile(root_ / "b/x1/f", "1");
  WriteFile(root_ / "b/x2/f", "2");
  fs::create_directories(root_ / "b/x3");
  const std::string r = root_.string();
  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"", r + "/a/one.txt"}, r + "/a/one.txt"},
      {{r + "/a/none.txt", r + "/a/two.txt", r + "/a/one.txt"}, r + "/a/two.txt"},
      {{r + "/a"}, ""},                          // a folder
      {{r + "/a/*.txt"}, r + "/a/two.txt"},       // zz.txt is a folder
      {{r + "/a/???.txt"}, r + "/a/two.txt"},
      {{r + "/a/?.txt", r + "/a/one.txt"}, r + "/a/one.txt"},
      {{r + "/b/x*/f"}, r + "/b/x2/f"},           // x3 has no f
      {{r + "/*/x1/f"}, r + "/b/x1/f"},
      {{r + "/nowhere/*/f", r + "/b/x1/f"}, r + "/b/x1/f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstExisting(c.candidates), c.want)
        << (c.candidates.empty() ? "(none)" : c.candidates.front());
  }
}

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
  WriteScript(root_ / "path/ffmpeg", "echo 1");
  WriteScript(root_ / "home/whisper.cpp/build/bin/whisper-cli", "echo 1");
  WriteFile(root_ / "xdg-cache/whisper-models/ggml-large-v3-turbo.bin", "m");
  WriteFile(root_ / "home/.cache/whisper-models/ggml-silero-v5.1.2.bin", "m");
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

// ---- Check report --------------------------------------------------------------

const char* const kRowNames[] = {"yt-dlp", "ffmpeg", "whisper-cli", "model whisper",
                                 "model VAD (silero)"};

TEST_F(ToolsTest, CheckRowsForMissingTools) {
  std::vector<ToolCheck> rows = Check(Context::Background(), Tools{});
  ASSERT_EQ(rows.size(), 5u);
  const std::string want_errors[] = {
      "không tìm thấy — nhập đường dẫn trong Cài đặt",
      "không tìm thấy — nhập đường dẫn trong Cài đặt",
      "không tìm thấy (chỉ cần cho bóc hook dự phòng)",
      "không tìm thấy ggml-large-v3-turbo.bin",
      "không có — whisper dễ bịa lời trên nền nhạc (tải ggml-silero-v5.1.2.bin vào "
      "~/.cache/whisper-models)",
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kRowNames[i]);
    EXPECT_EQ(rows[i].Name, kRowNames[i]);
    EXPECT_FALSE(rows[i].OK);
    EXPECT_EQ(rows[i].Path, "");
    EXPECT_EQ(rows[i].Version, "");
    EXPECT_EQ(rows[i].Error, want_errors[i]);
  }
}

TEST_F(ToolsTest, CheckRowsForFoundFiles) {
  Tools t;
  t.Whisper = Dir("bin/whisper-cli");
  t.WhisperModel = Dir("m/ggml-large-v3-turbo.bin");
  t.VADModel = Dir("m/ggml-silero-v5.1.2.bin");
  // whisper-cli is only looked for, never run: a script that would fail
  // still gives "có".
  WriteScript(t.Whisper, "exit 3");
  WriteFile(t.WhisperModel, "");
  fs::resize_file(t.WhisperModel, 1'610'612'736);  // 1.5 GiB, sparse
  WriteFile(t.VADModel, "vad");
  std::vector<ToolCheck> rows = Check(Context::Background(), t);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[2].OK);
  EXPECT_EQ(rows[2].Version, "có");
  EXPECT_EQ(rows[2].Path, t.Whisper);
  EXPECT_EQ(rows[2].Error, "");
  EXPECT_TRUE(rows[3].OK);
  EXPECT_EQ(rows[3].Version, "1.50 GB");
  EXPECT_EQ(rows[3].Path, t.WhisperModel);
  EXPECT_TRUE(rows[4].OK);
  EXPECT_EQ(rows[4].Version, "có");
  EXPECT_EQ(rows[4].Path, t.VADModel);

  // A model path that vanished after discovery: still found, size unknown.
  t.WhisperModel = Dir("m/gone.bin");
  rows = Check(Context::Background(), t);
  EXPECT_TRUE(rows[3].OK);
  EXPECT_EQ(rows[3].Version, "");
  EXPECT_EQ(rows[3].Path, t.WhisperModel);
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

TEST_F(ToolsTest, CheckReportsAProgramThatCannotStart) {
  Tools t;
  t.YtDlp = Dir("fake/not-a-program");
  WriteFile(t.YtDlp, "plain text");  // not executable
  std::vector<ToolCheck> rows = Check(Context::Background(), t);
  EXPECT_FALSE(rows[0].OK);
  EXPECT_NE(rows[0].Error, "");
  EXPECT_NE(rows[0].Error.find("not-a-program"), std::string::npos) << rows[0].Error;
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

TEST_F(ToolsTest, ToolCheckJson) {
  ToolCheck c{.Name = "yt-dlp", .Path = "/x/yt-dlp", .Version = "2025.01.15", .OK = true,
              .Error = ""};
  nlohmann::json j = c;
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"({"name":"yt-dlp","path":"/x/yt-dlp","version":"2025.01.15","ok":true,"error":""})"));
  c.Path = "/x/\xff";
  c.OK = false;
  c.Error = "thiếu";
  j = c;
  EXPECT_FALSE(j["ok"].get<bool>());
  EXPECT_EQ(j["error"], "thiếu");
  EXPECT_NO_THROW((void)j.dump());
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
