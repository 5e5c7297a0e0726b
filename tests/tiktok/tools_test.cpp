// Discovery's order of places, first-existing-file rules and the check
// rows that run nothing; the places read from the machine and the rows that
// run the programs are in the system's own file.
#include "tiktok/tools.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "support/helpers.h"
#include "support/locations.h"
#include "tiktok/tools_fixture.h"

namespace velmora::tiktok {
namespace {

namespace fs = std::filesystem;
using velmora::testing::WriteFile;

// ---- Programs: order of the places -----------------------------------------

struct ProgramCase {
  // Shown after the program's name when a case fails, for example "ffmpeg: fallback last".
  std::string name;
  std::string setting;  // "<root>/" stands for the test folder
  std::vector<std::string> files;  // relative to the test folder
  std::string want;                // relative to the test folder, or empty
};

// One program's row for the shared case table. The two member pointers let the same loop write a
// different setting and read a different result for each program, so both must belong to the same
// program; otherwise a case would set one tool and check another.
struct ProgramKind {
  std::string name;
  std::string model::Settings::*setting;
  std::string Tools::*field;
  std::string fallback;  // a fallback place of this program on this system
};

// The setting with "<root>/rel" written as the path of rel in the test
// folder, the way a user of this system types it.
std::string SettingText(const std::string& setting, const std::string& root) {
  // Only the marker and the path after it are rewritten; blanks around them stay, because the
  // trimming case depends on them. For "  <root>/set/my-ffmpeg " the marker is at 2, rel is
  // "set/my-ffmpeg", and the leading and trailing spaces survive. Text without the marker, such as
  // a bare program name or blanks, comes back unchanged.
  std::string out = setting;
  if (auto at = out.find("<root>/"); at != std::string::npos) {
    // A space ends the path, so a path in the tables must not contain one. Without a space the
    // path runs to the end of the text.
    size_t end = out.find(' ', at);
    std::string rel = out.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    // The 7 is the length of "<root>/"; adding rel's length replaces marker and path in one step,
    // so the separators inside rel become native too.
    out.replace(at, 7 + rel.size(), testing::JoinNative(root, rel));
  }
  return out;
}

// Runs one table of cases for three programs. Each case creates its files, resolves with one
// setting filled in and compares that program's field, so a difference in order between the
// programs shows up as a failure of the same case name.
TEST_F(ToolsTest, ProgramPlacesFollowTheirOrder) {
  const std::vector<ProgramKind> kinds = {
#ifdef _WIN32
      {"yt-dlp", &model::Settings::YtDlpPath, &Tools::YtDlp, "home/yt-dlp.exe"},
      {"ffmpeg", &model::Settings::FfmpegPath, &Tools::Ffmpeg,
       "local/Microsoft/WinGet/Packages/Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe/"
       "ffmpeg-7.1-full_build/bin/ffmpeg.exe"},
      {"whisper-cli", &model::Settings::WhisperPath, &Tools::Whisper,
       "home/whisper-cpp/Release/whisper-cli.exe"},
#else
      {"yt-dlp", &model::Settings::YtDlpPath, &Tools::YtDlp, "home/.local/bin/yt-dlp"},
      {"ffmpeg", &model::Settings::FfmpegPath, &Tools::Ffmpeg, "usr-bin/ffmpeg"},
      {"whisper-cli", &model::Settings::WhisperPath, &Tools::Whisper,
       "home/whisper.cpp/build/bin/whisper-cli"},
#endif
  };
  for (const ProgramKind& k : kinds) {
    const std::string file = velmora::testing::ToolFile(k.name);  // "yt-dlp.exe" on Windows
    // The "my-" prefix keeps this file from having a name discovery looks for by itself, so it can
    // be found through the setting alone.
    const std::string set = "set/my-" + file;
    const std::string tools = "tools/" + file;
    const std::string path = "path/" + file;
    // The files of a case all exist at once, and want names the one that must win. A setting that
    // points at nothing is not the same as an empty one: the tool folder is then passed over,
    // while the search path and the fallback are still tried. So with just the tool folder's file
    // present, an empty setting finds it and "<root>/set/gone" finds nothing. In the folder case,
    // writing the file under "set" is what makes that folder exist.
    std::vector<ProgramCase> cases = {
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
        {"setting as a name on the search path", "other-" + k.name,
         {"path/other-" + file, path}, "path/other-" + file},
        {"nothing anywhere", "", {}, ""},
    };
#ifdef _WIN32
    // Windows names programs by their ending: the search path and a setting
    // without one take the PATHEXT endings, and a file without one is no
    // program.
    cases.push_back({"search path wants a program ending", "", {"path/" + k.name, k.fallback}, k.fallback});
    // The file without the ending is passed over in the tool folder, so the search path supplies
    // the result.
    cases.push_back({"tool folder wants the .exe name", "", {"tools/" + k.name, path}, path});
    // The typed path has no file of exactly that name; the one with the ending is found, and it
    // still beats the tool folder.
    cases.push_back({"setting without its .exe ending", "<root>/set/my-" + k.name, {set, tools}, set});
#endif
    for (const ProgramCase& c : cases) {
      SCOPED_TRACE(k.name + ": " + c.name);
      Put(c.files);
      model::Settings s;
      s.*k.setting = SettingText(c.setting, root_);
      // ToolPlaces has no field for the search path. The "path/" files are found because SetUp
      // points PATH at that folder, which is why this test uses the layout of the system it runs
      // on.
      Tools t = ResolveTools(s, Places(kThisLayout));
      EXPECT_EQ(t.*k.field, Found(c.want));
      // The next case must not find these files. Their folders stay behind empty, which is
      // harmless here since the cases depend on files, and the one that needs the "set" folder
      // creates it again.
      for (const std::string& f : c.files) fs::remove(ToPath(Dir(f)));
    }
  }
}

// Covers the order among the fallback places, which the shared table above does not, as it has one
// fallback for each program. The Linux layout is asked for whatever system runs the test.
TEST_F(ToolsTest, LinuxFallbacksInOrder) {
  // Each row adds one more place; the earliest existing one must win.
  const std::vector<std::string> order = {
      "home/whisper.cpp/build/bin/whisper-cli", "home/whisper-cpp/build/bin/whisper-cli",
      "home/.local/bin/whisper-cli", "usr-local-bin/whisper-cli", "usr-bin/whisper-cli"};
  // Goes from the last place to the first and removes nothing, so at each step all later places
  // are filled as well. With five places the body sees 4, 3, 2, 1, 0; the test happens before the
  // decrement, so the unsigned index is never used after wrapping.
  for (size_t i = order.size(); i-- > 0;) {
    Put({order[i]});
    EXPECT_EQ(ResolveTools({}, Places()).Whisper, Dir(order[i])) << order[i];
  }
  // Found while it is the sole yt-dlp, then beaten once a system folder has one too: the home
  // folder itself comes after the system folders.
  Put({"home/yt-dlp"});
  EXPECT_EQ(ResolveTools({}, Places()).YtDlp, Dir("home/yt-dlp"));
  Put({"usr-bin/yt-dlp"});
  EXPECT_EQ(ResolveTools({}, Places()).YtDlp, Dir("usr-bin/yt-dlp"));
}

TEST_F(ToolsTest, WindowsPlaces) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string Tools::*field;
    std::string want;
  };
  // In "later Python wins" the local Python312 beats the roaming Python313: the place is decided
  // first, and the higher name counts only within it. The two model kinds also differ: the whisper
  // model is taken from home before the cache, the VAD model from the cache before home.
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
    // Whole folders go, not just files, so that a Python or package folder left by an earlier row
    // cannot match a pattern in this one. Clearing comes before Put, or the row's own files would
    // be lost.
    Clear({"tools", "home", "local", "roaming", "usr-bin"});
    Put(c.files);
    Tools t = ResolveTools({}, Places(ToolLayout::kWindows));
    EXPECT_EQ(t.*c.field, Found(c.want));
  }
}

// ---- Model files -------------------------------------------------------------

TEST_F(ToolsTest, ModelFiles) {
  struct Case {
    std::string name;
    std::string setting;
    std::vector<std::string> files;
    // Both are compared in every row, so a row about one model also shows that the other was not
    // found by mistake.
    std::string want_model, want_vad;
  };
  const std::string kTurbo = "ggml-large-v3-turbo.bin";
  const std::string kSilero = "ggml-silero-v5.1.2.bin";
  // For a pattern in the setting the last name in order wins: base, medium, small gives small,
  // whatever order the files were written in. The VAD rows show two passes: the exact 5.1.2 name
  // is looked for in all places first, so it wins from the tool folder over a 6.0 in the cache.
  // Other versions then go by place before name, so 6.0 in home beats 7 in the tool folder. In the
  // last row, writing "/x" below the model's name turns that name into a folder.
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
    // "m" holds the files named by the setting; left uncleared, its models would still match the
    // pattern row's "ggml-*.bin".
    Clear({"home", "xdg-cache", "tools", "m"});
    for (const std::string& f : c.files) WriteFile(ToPath(Dir(f)), "model");
    model::Settings s;
    s.WhisperModel = SettingText(c.setting, root_);
    Tools t = ResolveTools(s, Places());
    EXPECT_EQ(t.WhisperModel, Found(c.want_model));
    EXPECT_EQ(t.VADModel, Found(c.want_vad));
  }
}

TEST_F(ToolsTest, FirstExisting) {
  for (const char* f : {"a/one.txt", "a/two.txt", "b/x1/f", "b/x2/f"}) WriteFile(ToPath(Dir(f)), "1");
  // Sorts after two.txt and matches the same patterns, so a search that took the last match
  // without checking for a regular file would return this folder.
  fs::create_directories(ToPath(Dir("a/zz.txt")));
  fs::create_directories(ToPath(Dir("b/x3")));
  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  };
  std::vector<Case> cases = {
      {{}, ""},
      {{"", Dir("a/one.txt")}, Dir("a/one.txt")},
      {{Dir("a/none.txt"), Dir("a/two.txt"), Dir("a/one.txt")}, Dir("a/two.txt")},
      {{Dir("a")}, ""},                          // a folder
      {{Dir("a/*.txt")}, Dir("a/two.txt")},       // zz.txt is a folder
      {{Dir("a/???.txt")}, Dir("a/two.txt")},
      {{Dir("a/?.txt"), Dir("a/one.txt")}, Dir("a/one.txt")},
      {{Dir("b/x*/f")}, Dir("b/x2/f")},           // x3 has no f
      {{Dir("*/x1/f")}, Dir("b/x1/f")},
      {{Dir("nowhere/*/f"), Dir("b/x1/f")}, Dir("b/x1/f")},
  };
  // Windows names match whatever their case, in patterns too.
#ifdef _WIN32
  cases.push_back({{Dir("a/O*.TXT")}, Dir("a/one.txt")});
#else
  // Names are case-sensitive here, so the pattern matches nothing and the result is empty text.
  cases.push_back({{Dir("a/O*.TXT")}, ""});
#endif
  for (const Case& c : cases) {
    // The failure message shows the first candidate; the check for an empty list is needed because
    // front() on an empty vector is undefined.
    EXPECT_EQ(FirstExisting(c.candidates), c.want)
        << (c.candidates.empty() ? "(none)" : c.candidates.front());
  }
}

// ---- Check report --------------------------------------------------------------

const char* const kRowNames[] = {"yt-dlp", "ffmpeg", "whisper-cli", "model whisper",
                                 "model VAD (silero)"};

// With all paths empty there is no program to start, yet a row for each tool is still expected, in
// the fixed order that the checks below index by.
TEST_F(ToolsTest, CheckRowsForMissingTools) {
  std::vector<ToolCheck> rows = Check(Context::Background(), Tools{});
  // Must stop the test on failure: the loop below uses the row index on two arrays of five
  // entries.
  ASSERT_EQ(rows.size(), 5u);
  const std::string want_errors[] = {
      "không tìm thấy — nhập đường dẫn trong Cài đặt",
      "không tìm thấy — nhập đường dẫn trong Cài đặt",
      "không tìm thấy (chỉ cần cho bóc hook dự phòng)",
      "không tìm thấy ggml-large-v3-turbo.bin",
      // The advice names the folder the way this system's users write it.
#ifdef _WIN32
      "không có — whisper dễ bịa lời trên nền nhạc (tải ggml-silero-v5.1.2.bin vào "
      "%USERPROFILE%\\.cache\\whisper-models)",
#else
      "không có — whisper dễ bịa lời trên nền nhạc (tải ggml-silero-v5.1.2.bin vào "
      "~/.cache/whisper-models)",
#endif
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
  // The file has to exist before resize_file can extend it.
  WriteFile(t.WhisperModel, "");
  fs::resize_file(t.WhisperModel, 1'610'612'736);  // 1.5 GiB, sparse
  WriteFile(t.VADModel, "vad");
  // YtDlp and Ffmpeg are left empty, so the first two rows have nothing to run and the checks
  // start at row 2.
  std::vector<ToolCheck> rows = Check(Context::Background(), t);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[2].OK);
  EXPECT_EQ(rows[2].Version, "có");
  EXPECT_EQ(rows[2].Path, t.Whisper);
  EXPECT_EQ(rows[2].Error, "");
  EXPECT_TRUE(rows[3].OK);
  // The size is counted in units of 1024^3 bytes: 1,610,612,736 / 1,073,741,824 = 1.50. Dividing
  // by 10^9 would give 1.61.
  EXPECT_EQ(rows[3].Version, "1.50 GB");
  EXPECT_EQ(rows[3].Path, t.WhisperModel);
  EXPECT_TRUE(rows[4].OK);
  EXPECT_EQ(rows[4].Version, "có");
  EXPECT_EQ(rows[4].Path, t.VADModel);

  // A model path that vanished after discovery: still found, size unknown.
  t.WhisperModel = Dir("m/gone.bin");
  // The row is judged by the path being set, not by the file being there; a size that cannot be
  // read leaves the version blank and does not turn the row into an error.
  rows = Check(Context::Background(), t);
  EXPECT_TRUE(rows[3].OK);
  EXPECT_EQ(rows[3].Version, "");
  EXPECT_EQ(rows[3].Path, t.WhisperModel);
}

// A path that is set but cannot be started must end as a failed row with a text, not as an
// exception or a "not found" row.
TEST_F(ToolsTest, CheckReportsAProgramThatCannotStart) {
  Tools t;
  // Named as a program of this system, but no program inside.
  t.YtDlp = Dir("fake/" + velmora::testing::ToolFile("not-a-program"));
  WriteFile(ToPath(t.YtDlp), "plain text");  // not executable
  std::vector<ToolCheck> rows = Check(Context::Background(), t);
  EXPECT_FALSE(rows[0].OK);
  EXPECT_NE(rows[0].Error, "");
  // Just the file name is looked for, since the rest of the message depends on how the system
  // refuses to start the file.
  EXPECT_NE(rows[0].Error.find("not-a-program"), std::string::npos) << rows[0].Error;
}

TEST_F(ToolsTest, ToolCheckJson) {
  ToolCheck c{.Name = "yt-dlp", .Path = "/x/yt-dlp", .Version = "2025.01.15", .OK = true,
              .Error = ""};
  nlohmann::json j = c;
  // Compares parsed values, not text, so key order and spacing do not matter, but the lower-case
  // key names and the boolean type of "ok" do.
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"({"name":"yt-dlp","path":"/x/yt-dlp","version":"2025.01.15","ok":true,"error":""})"));
  // The byte 0xff is never valid UTF-8, though a Linux file name may contain it.
  c.Path = "/x/\xff";
  c.OK = false;
  c.Error = "thiếu";
  j = c;
  EXPECT_FALSE(j["ok"].get<bool>());
  EXPECT_EQ(j["error"], "thiếu");
  // By default dump() throws on invalid UTF-8, so passing here means the conversion to JSON has
  // already made the path valid text.
  EXPECT_NO_THROW((void)j.dump());
}

}  // namespace
}  // namespace velmora::tiktok
