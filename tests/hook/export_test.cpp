// The Markdown and CSV texts of the hook export, the proposed file name and
// the writer that never leaves half a file.
#include "hook/export.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "support/python_csv.h"
#include "support/temp_dir_test.h"

namespace velmora::hook {
namespace {

namespace fs = std::filesystem;

// The machine's zone set to a fixed UTC+7 for the test, so local dates are
// known.
class ExportTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "UTC-7", 1);
    tzset();
  }
  void TearDown() override {
    if (old_tz_) {
      setenv("TZ", old_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    TempDirTest::TearDown();
  }

  static model::TimePoint At(const char* utc) { return *ParseTime(utc); }

  static model::Video Found() {
    model::Video v;
    v.ChannelHandle = "bepnhaminh";
    v.TikTokID = "7345678901234567890";
    v.URL = "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890";
    v.Caption = "Mẹo bếp";
    v.PostedAt = At("2025-03-04T20:07:00Z");  // 5 March 03:07 at UTC+7
    v.Views = 1234567;
    v.Likes = 999;
    v.Comments = 1500;
    v.Shares = 12;
    v.HookStatus = "ok";
    v.HookSource = "asr";
    v.HookLabel = "Ra lệnh / cấm đoán";
    v.HookText = "Đừng vứt | vỏ chuối";
    return v;
  }
  static model::Video Failed() {
    model::Video v = Found();
    v.TikTokID = "42";
    v.HookStatus = "fail";
    v.HookSource = "";
    v.HookLabel = "";
    v.HookText = "whisper: exit status 1";
    return v;
  }

  std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::optional<std::string> old_tz_;
};

constexpr const char* kMarkdownHeader =
    "| Kênh | Đăng | View | Tim | Khuôn hook | Hook | Link |\n"
    "|---|---|---:|---:|---|---|---|\n";

TEST_F(ExportTest, MarkdownListsOnlyFoundHooks) {
  model::Video music = Found();
  music.HookStatus = "music";
  EXPECT_EQ(HooksMarkdown({Failed(), music}), kMarkdownHeader);
  EXPECT_EQ(HooksMarkdown({}), kMarkdownHeader);

  model::Video second = Found();
  second.ChannelHandle = "khac";
  second.Views = 5;
  second.Likes = 1000;
  second.HookText = "không có vạch";
  EXPECT_EQ(HooksMarkdown({Found(), Failed(), second}),
            std::string(kMarkdownHeader) +
                "| @bepnhaminh | 05/03/2025 | 1.234.567 | 999 | Ra lệnh / cấm đoán | Đừng vứt / vỏ chuối | "
                "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890 |\n"
                "| @khac | 05/03/2025 | 5 | 1.000 | Ra lệnh / cấm đoán | không có vạch | "
                "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890 |\n");
}

TEST_F(ExportTest, CsvListsEveryVideoWithStandardQuoting) {
  std::string csv = HooksCSV({Found(), Failed()});
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF"
            "kenh,video_id,dang_luc,view,tim,binh_luan,chia_se,trang_thai_hook,nguon,khuon_hook,hook,caption,link\n"
            "bepnhaminh,'7345678901234567890,2025-03-05 03:07,1234567,999,1500,12,ok,asr,Ra lệnh / cấm đoán,"
            "Đừng vứt | vỏ chuối,Mẹo bếp,https://www.tiktok.com/@bepnhaminh/video/7345678901234567890\n"
            "bepnhaminh,'42,2025-03-05 03:07,1234567,999,1500,12,fail,,,whisper: exit status 1,Mẹo bếp,"
            "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890\n");
}

TEST_F(ExportTest, CsvQuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* caption;
    const char* field;
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {" leading space", "\" leading space\""},
      {"trailing space ", "trailing space "},
      {"#hashtag 'quote'", "#hashtag 'quote'"},
  };
  for (const Case& c : cases) {
    model::Video v = Found();
    v.Caption = c.caption;
    v.URL = "u";
    std::string csv = HooksCSV({v});
    std::string want_tail = std::string(",") + c.field + ",u\n";
    ASSERT_GE(csv.size(), want_tail.size());
    EXPECT_EQ(csv.substr(csv.size() - want_tail.size()), want_tail) << c.caption;
  }
}

// Captions, hooks and labels are strangers' text: whatever opens them, a
// spreadsheet must not run them, and the ids (19 to 20 digits) must keep
// every digit. The file stays CSV that Python's reader reads back.
TEST_F(ExportTest, CsvNeverHoldsAFormulaAndKeepsIdsAsText) {
  const char* hostile[] = {"=HYPERLINK(\"http://evil.example\",\"bấm\")", "+cmd|' /C calc'!A0", "-2+3+cmd|' /C calc'!A0",
                           "@SUM(A1:A9)", "\t=1+1", "\r=1+1"};
  std::vector<model::Video> videos;
  for (const char* text : hostile) {
    model::Video v = Found();
    v.TikTokID = "7400000000000000001";
    v.Caption = text;
    v.HookText = text;
    v.HookLabel = text;
    v.HookSource = text;
    v.URL = text;
    videos.push_back(v);
  }
  model::Video twenty = Found();
  twenty.TikTokID = "18446744073709551615";
  videos.push_back(twenty);

  const std::string path = TempPath("hooks.csv");
  ASSERT_TRUE(WriteFileAtomic(path, HooksCSV(videos)));
  std::string error;
  bool missing = false;
  auto rows = testing::ReadCSVWithPython(path, &error, &missing);
  if (missing) GTEST_SKIP() << error;
  ASSERT_TRUE(rows) << error;
  ASSERT_EQ(rows->size(), videos.size() + 1);
  for (size_t i = 0; i < std::size(hostile); ++i) {
    SCOPED_TRACE(hostile[i]);
    const std::vector<std::string>& row = (*rows)[i + 1];
    ASSERT_EQ(row.size(), 13u);
    const std::string marked = std::string("'") + hostile[i];
    EXPECT_EQ(row[1], "'7400000000000000001");
    EXPECT_EQ(row[3], "1234567") << "a counter stays a number";
    for (size_t col : {8u, 9u, 10u, 11u, 12u}) EXPECT_EQ(row[col], marked) << "column " << col;
  }
  EXPECT_EQ(rows->back()[1], "'18446744073709551615");
  for (const auto& row : *rows) {
    for (const std::string& field : row) {
      EXPECT_TRUE(field.empty() || std::string_view("=+-@\t\r").find(field.front()) == std::string_view::npos)
          << field;
    }
  }
}

TEST_F(ExportTest, UnusedNamesNeverMeetAnExistingFile) {
  EXPECT_EQ(UnusedFileName(temp_dir(), "hooks-2025-03-05-030709.csv"), "hooks-2025-03-05-030709.csv");

  // Without a dialog the name is taken by creating the file: each call gets
  // its own, the files already there are left alone.
  std::ofstream(TempPath("hooks-2025-03-05-030709.csv")) << "older export";
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    auto path = CreateUnusedFile(temp_dir(), "hooks-2025-03-05-030709.csv");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(fs::file_size(*path), 0u);
    made.push_back(fs::path(*path).filename().string());
  }
  EXPECT_EQ(made, (std::vector<std::string>{"hooks-2025-03-05-030709-2.csv", "hooks-2025-03-05-030709-3.csv",
                                            "hooks-2025-03-05-030709-4.csv"}));
  EXPECT_EQ(Read(TempPath("hooks-2025-03-05-030709.csv")), "older export");
  EXPECT_EQ(UnusedFileName(temp_dir(), "hooks-2025-03-05-030709.csv"), "hooks-2025-03-05-030709-5.csv");
  EXPECT_EQ(UnusedFileName(temp_dir(), "videos.csv"), "videos.csv");

  auto nowhere = CreateUnusedFile(TempPath("no/such/folder"), "hooks.md");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message.starts_with("không tạo được file ")) << nowhere.error().message;
}

TEST_F(ExportTest, FileNameUsesTheLocalDateAndTime) {
  auto evening_utc = At("2025-03-04T20:07:09Z");
  EXPECT_EQ(ExportFileName("md", evening_utc), "hooks-2025-03-05-030709.md");
  EXPECT_EQ(ExportFileName("csv", evening_utc), "hooks-2025-03-05-030709.csv");
  EXPECT_EQ(ExportFileName("xlsx", evening_utc), "hooks-2025-03-05-030709.csv");
  EXPECT_EQ(ExportFileName("", At("2025-12-31T10:00:00Z")), "hooks-2025-12-31-170000.csv");
  // Two exports of one day, a second apart, are two files.
  EXPECT_NE(ExportFileName("csv", evening_utc), ExportFileName("csv", evening_utc + std::chrono::seconds(1)));
  EXPECT_EQ(ExportText("md", {Failed()}), kMarkdownHeader);
  EXPECT_TRUE(
      ExportText("csv", {}).starts_with("\xEF\xBB\xBF"
                                        "kenh,"));
}

TEST_F(ExportTest, WriterReplacesAtomicallyAndLeavesNothingOnFailure) {
  std::string path = TempPath("hooks-2025-03-05.md");
  ASSERT_TRUE(WriteFileAtomic(path, "first"));
  EXPECT_EQ(Read(path), "first");
  ASSERT_TRUE(WriteFileAtomic(path, "second, longer"));
  EXPECT_EQ(Read(path), "second, longer");

  // A folder that does not exist, and a folder in the file's place.
  auto missing = WriteFileAtomic(TempPath("no/such/folder/hooks.md"), "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("không ghi được file ")) << missing.error().message;
  fs::create_directory(TempPath("taken.csv"));
  auto taken = WriteFileAtomic(TempPath("taken.csv"), "x");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(fs::is_directory(TempPath("taken.csv")));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(temp_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hooks-2025-03-05.md", "taken.csv"})) << "a partial file was left";
}

}  // namespace
}  // namespace velmora::hook
