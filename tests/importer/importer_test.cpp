// Importing older data folders into the store: which folders and files are
// read, how handles and names are chosen, what is counted and reported,
// and that a broken folder never stops the others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "importer/importer.h"
#include "support/database_test.h"

namespace velmora::importer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::ImportResult;
using db::Row;
using TimePoint = std::chrono::system_clock::time_point;

// Tests write a small folder tree under the temporary directory, import it, and compare both the
// returned summary and the stored rows. The time zone is part of the set-up because the files hold
// local times without an offset.
class ImporterTest : public velmora::testing::DatabaseTest {
 protected:
  // Fixed zone so stored scan times can be checked: 08:30 local is 01:30Z.
  void SetUp() override {
    DatabaseTest::SetUp();
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    // POSIX zone strings count the offset westward, so "ICT-7" is seven hours ahead of UTC.
    setenv("TZ", "ICT-7", 1);
    // Makes the C library take up the changed variable; it is needed again after the restore.
    tzset();
  }
  void TearDown() override {
    // An unset variable is restored as unset, not as an empty value, which would mean something
    // else to the C library.
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    DatabaseTest::TearDown();
  }

  // Writes `text` at `rel` under the test's folder, making folders on the way.
  void Write(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(temp_dir()) / rel;
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends and odd bytes as given. The temporary stream closes at the end
    // of the statement, so the file is complete before an import reads it.
    std::ofstream(p, std::ios::binary) << text;
  }
  // With the default empty argument the result ends in a separator, because joining a path with an
  // empty one adds it. Messages that quote the chosen folder are compared with this form.
  std::string Dir(const std::string& rel = "") const { return (fs::path(temp_dir()) / rel).string(); }

  // For imports that must succeed as a whole. A broken folder is no failure here: it shows up as a
  // line in Details. If the call does fail, the test is marked failed and goes on with an empty
  // result.
  ImportResult Import(const std::string& folder) {
    auto r = ImportDir(ctx(), db(), folder);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : ImportResult{};
  }

  // The stored channel with this handle; nullopt when there is none.
  std::optional<model::Channel> Channel(const std::string& handle) {
    auto all = db().ListChannels(ctx());
    EXPECT_TRUE(all) << all.error().message;
    if (all) {
      for (const auto& c : *all) {
        // An exact comparison, so an at-sign or a capital left in a stored handle shows up as a
        // missing channel.
        if (c.Handle == handle) return c;
      }
    }
    return std::nullopt;
  }

  struct Stored {
    std::string handle, url, caption;
    TimePoint posted_at, first_seen_at;
    int duration;
    int64_t views, likes, comments, shares, saves;
  };
  std::optional<Stored> Video(const std::string& tiktok_id) {
    auto r = db().pool().Exec(ctx(),
                              "SELECT c.handle, v.url, v.caption, v.posted_at, v.first_seen_at, v.duration, v.views, "
                              "v.likes, v.comments, v.shares, v.saves FROM videos v "
                              "JOIN channels c ON c.id = v.channel_id WHERE v.tiktok_id = $1",
                              tiktok_id);
    EXPECT_TRUE(r) << r.error().message;
    // More than one row also gives nullopt, so a duplicated video cannot pass as a found one.
    if (!r || r->size() != 1) return std::nullopt;
    Row x = r->row(0);
    // The column numbers follow the order of the SELECT above; change both together.
    return Stored{x.Text(0),  x.Text(1),  x.Text(2),  x.Time(3),  x.Time(4), x.Int32(5),
                  x.Int64(6), x.Int64(7), x.Int64(8), x.Int64(9), x.Int64(10)};
  }

  struct Snap {
    TimePoint at;
    int64_t views;
    bool operator==(const Snap&) const = default;
  };
  std::vector<Snap> Snapshots(const std::string& tiktok_id) {
    auto r = db().pool().Exec(ctx(),
                              "SELECT s.scanned_at, s.views FROM video_stats s JOIN videos v ON v.id = s.video_id "
                              "WHERE v.tiktok_id = $1 ORDER BY s.scanned_at",
                              tiktok_id);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<Snap> out;
    if (r) {
      for (auto row : *r) out.push_back({row.Time(0), row.Int64(1)});
    }
    return out;
  }

 private:
  std::optional<std::string> old_tz_;
};

// 2025-10-21 08:30 at UTC+7.
const TimePoint kFetched = std::chrono::sys_days(std::chrono::year(2025) / 10 / 21) + 1h + 30min;
// The same number as the "timestamp" in the JSON samples, in seconds since the Unix epoch.
constexpr int64_t kPosted = 1700000000;

TEST_F(ImporterTest, ImportsVideosWithTheFileTimeAsScanTime) {
  // The sample mixes the accepted forms: counter names in any letter case, blanks around the time,
  // and ids as numbers or text. 9999999999999999999 is above the signed 64-bit limit and the
  // 27-digit id is above the unsigned one, so each must be kept digit by digit; passing through a
  // double would change it.
  Write("raw/long_ids.json", R"({"handle":"long_ids","name":"Số dài","fetched_at":" 2025-10-21 08:30 ","videos":[
    {"id":7312345678901234567,"title":"Một","timestamp":1700000000,"VIEW_COUNT":100,"Like_Count":10,
     "comment_count":3,"repost_count":2,"save_count":1,"duration":12.9,"url":"https://www.tiktok.com/@x/video/1"},
    {"id":9999999999999999999,"timestamp":1700000000},
    {"id":123456789012345678901234567,"timestamp":1700000000},
    {"id":"7312345678901234999","timestamp":1700000000}]})");
  ImportResult r = Import(Dir());
  // In order: channels, videos, new videos, report lines. The report shows the scan time in local
  // time, as the file gave it.
  EXPECT_EQ(r, (ImportResult{1, 4, 4, {"@long_ids: 4 video (4 mới) — số liệu tại 21/10/2025 08:30"}}));

  auto first = Video("7312345678901234567");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->handle, "long_ids");
  EXPECT_EQ(first->url, "https://www.tiktok.com/@x/video/1");
  EXPECT_EQ(first->caption, "Một");
  EXPECT_EQ(first->posted_at, TimePoint(std::chrono::seconds(kPosted)));
  // 12.9 seconds is cut to 12, not rounded to 13.
  EXPECT_EQ(first->duration, 12);
  EXPECT_EQ(first->views, 100);
  EXPECT_EQ(first->likes, 10);
  EXPECT_EQ(first->comments, 3);
  // Shares come from the file's repost_count.
  EXPECT_EQ(first->shares, 2);
  EXPECT_EQ(first->saves, 1);
  // The video counts as first seen when the file was fetched, not when it was imported.
  EXPECT_EQ(first->first_seen_at, kFetched);
  EXPECT_EQ(Snapshots("7312345678901234567"), (std::vector<Snap>{{kFetched, 100}}));

  for (const char* id : {"9999999999999999999", "123456789012345678901234567", "7312345678901234999"}) {
    auto v = Video(id);
    ASSERT_TRUE(v) << id;
    // These entries have no link, so one is built from the handle and the id.
    EXPECT_EQ(v->url, std::string("https://www.tiktok.com/@long_ids/video/") + id);
  }
  EXPECT_EQ(Channel("long_ids")->Name, "Số dài");
}

// A raw folder directly in the chosen folder settles the matter: the subfolders are then not
// searched, even those with a raw folder of their own.
TEST_F(ImporterTest, ChosenFolderWithRawImportsOnlyItself) {
  Write("raw/self_only.json", R"({"videos":[]})");
  Write("child/raw/child_only.json", R"({"videos":[]})");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.Channels, 1);
  EXPECT_TRUE(Channel("self_only"));
  EXPECT_FALSE(Channel("child_only"));
}

TEST_F(ImporterTest, SubfoldersInNameOrderAndFilesInNameOrder) {
  // Written in reverse of the expected order, so neither creation time nor luck with the directory
  // listing gives the right result.
  Write("b_folder/raw/order_b.json", R"({"fetched_at":"2025-10-21 08:30"})");
  Write("a_folder/raw/order_a2.json", R"({"fetched_at":"2025-10-21 08:30"})");
  Write("a_folder/raw/order_a1.json", R"({"fetched_at":"2025-10-21 08:30"})");
  // A subfolder without raw and a plain file beside the folders are passed over silently: neither
  // adds a report line.
  Write("c_no_raw/order_c.json", "{}");
  Write("d_file", "not a folder");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.Details, (std::vector<std::string>{"@order_a1: 0 video (0 mới) — số liệu tại 21/10/2025 08:30",
                                                 "@order_a2: 0 video (0 mới) — số liệu tại 21/10/2025 08:30",
                                                 "@order_b: 0 video (0 mới) — số liệu tại 21/10/2025 08:30"}));
  EXPECT_EQ(r.Channels, 3);
  EXPECT_FALSE(Channel("order_c"));
}

// A handle is trimmed, loses one leading at-sign and is lower-cased, so "  @HN_ABC " becomes
// "hn_abc"; if nothing is left, the file name is used. The display name comes from the file first
// and from channels.json second.
TEST_F(ImporterTest, ChoosesHandlesAndNames) {
  // The table's handles are lower-cased for the lookup but keep their at-sign: "HN_Some_Channel"
  // is found, "@hn_abc" is not.
  Write("channels.json", R"({"channels":[{"handle":"@hn_abc","name":"Bị bỏ qua"},
    {"handle":"HN_Some_Channel","name":"Từ bảng"},{"handle":"hn_named","name":"Không dùng"}]})");
  Write("raw/HN_Some_Channel.json", R"({"videos":[]})");
  Write("raw/whatever.json", R"({"handle":"  @HN_ABC ","videos":[]})");
  Write("raw/named.json", R"({"handle":"hn_named","name":"Tên trong file"})");
  Write("raw/double_at.json", R"({"handle":"@@hn_two"})");
  Write("raw/hn_blank.json", R"({"handle":" @ "})");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.Channels, 5);

  ASSERT_TRUE(Channel("hn_some_channel"));
  EXPECT_EQ(Channel("hn_some_channel")->Name, "Từ bảng");
  ASSERT_TRUE(Channel("hn_abc"));
  EXPECT_EQ(Channel("hn_abc")->Name, "");  // the table's key keeps its at-sign
  // The name in the file wins over the table's "Không dùng".
  EXPECT_EQ(Channel("hn_named")->Name, "Tên trong file");
  EXPECT_TRUE(Channel("@hn_two"));  // only one at-sign is removed
  EXPECT_TRUE(Channel("hn_blank"));  // nothing left of the handle: the file name
}

TEST_F(ImporterTest, NonEmptyNameRenamesAndEmptyKeeps) {
  // Both channels exist beforehand with a name, so the import has to update them, not create them.
  ASSERT_TRUE(db().AddChannel(ctx(), "rename_me", "Cũ"));
  ASSERT_TRUE(db().AddChannel(ctx(), "keep_me", "Giữ"));
  Write("raw/a.json", R"({"handle":"rename_me","name":"Mới","videos":[]})");
  Write("raw/b.json", R"({"handle":"keep_me","videos":[]})");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.Channels, 2);  // an empty list still counts the file
  EXPECT_EQ(Channel("rename_me")->Name, "Mới");
  EXPECT_EQ(Channel("keep_me")->Name, "Giữ");
}

TEST_F(ImporterTest, SkipsVideosWithoutIdOrTimestamp) {
  // Of the seven entries only the first is usable. The others lack an id, have an empty one, have
  // a timestamp that is zero, negative or absent, or are null.
  Write("raw/skips.json", R"({"fetched_at":"2025-10-21 08:30","videos":[
    {"id":"7100000000000000001","timestamp":1700000000},
    {"timestamp":1700000000},
    {"id":"","timestamp":1700000000},
    {"id":"7100000000000000002","timestamp":0},
    {"id":"7100000000000000003","timestamp":-5},
    {"id":"7100000000000000004"},
    null]})");
  ImportResult r = Import(Dir());
  // Skipped entries are left out of the video count as well, and no report line mentions them.
  EXPECT_EQ(r, (ImportResult{1, 1, 1, {"@skips: 1 video (1 mới) — số liệu tại 21/10/2025 08:30"}}));
  EXPECT_TRUE(Video("7100000000000000001"));
  for (const char* id : {"7100000000000000002", "7100000000000000003", "7100000000000000004"}) {
    auto r2 = db().pool().Exec(ctx(), "SELECT 1 FROM videos WHERE tiktok_id = $1", std::string(id));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->size(), 0u) << id;
  }
}

// A snapshot belongs to a video and a scan time. The same file brings the same time again, so the
// second run still counts 2 videos but finds 0 new ones and leaves one snapshot each.
TEST_F(ImporterTest, SecondImportFindsNothingNewAndAddsNoSnapshot) {
  Write("raw/twice.json", R"({"fetched_at":"2025-10-21 08:30","videos":[
    {"id":"7200000000000000001","timestamp":1700000000,"view_count":5},
    {"id":"7200000000000000002","timestamp":1700000000,"view_count":6}]})");
  ImportResult first = Import(Dir());
  ImportResult second = Import(Dir());
  EXPECT_EQ(first.NewVideos, 2);
  EXPECT_EQ(second, (ImportResult{1, 2, 0, {"@twice: 2 video (0 mới) — số liệu tại 21/10/2025 08:30"}}));
  EXPECT_EQ(Snapshots("7200000000000000001"), (std::vector<Snap>{{kFetched, 5}}));
  EXPECT_EQ(Snapshots("7200000000000000002"), (std::vector<Snap>{{kFetched, 6}}));
}

TEST_F(ImporterTest, OldFileAfterNewerScanKeepsNewerCounters) {
  auto ch = db().AddChannel(ctx(), "old_after_new", "");
  ASSERT_TRUE(ch);
  // Cut to whole seconds, because the database keeps microseconds and a finer clock value would
  // not compare equal when read back.
  const TimePoint scanned = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  model::VideoIn fresh;
  fresh.TikTokID = "7300000000000000001";
  fresh.URL = "https://www.tiktok.com/@old_after_new/video/7300000000000000001";
  fresh.PostedAt = TimePoint(std::chrono::seconds(kPosted));
  fresh.Views = 500;
  // The newer scan is stored first; the import then arrives with older figures for the same video.
  ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, {fresh}, scanned));

  Write("raw/old_after_new.json", R"({"fetched_at":"2025-10-21 08:30","videos":[
    {"id":"7300000000000000001","timestamp":1700000000,"view_count":100}]})");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.NewVideos, 0);
  auto v = Video("7300000000000000001");
  ASSERT_TRUE(v);
  // The current counters stay with the latest scan: 500, not the file's 100.
  EXPECT_EQ(v->views, 500);
  // The first-seen time does move back, as the file proves the video was known earlier.
  EXPECT_EQ(v->first_seen_at, kFetched);
  // The older figure is not lost: it becomes a snapshot of its own, placed before the newer one.
  EXPECT_EQ(Snapshots("7300000000000000001"), (std::vector<Snap>{{kFetched, 100}, {scanned, 500}}));
}

// The extension is matched in any letter case, and so is the .apify.json ending that excludes a
// file. The excluded files hold invalid JSON, so opening one would stop the folder and change the
// count.
TEST_F(ImporterTest, ReadsOnlyJsonFilesAndSkipsApifyExports) {
  Write("raw/ext_lower.json", "{}");
  Write("raw/ext_upper.JSON", "{}");
  Write("raw/ext_export.APIFY.json", "broken");
  Write("raw/ext_export2.apify.json", "broken");
  Write("raw/notes.txt", "broken");
  // A directory whose name ends in .json must not be taken for a file.
  Write("raw/folder.json/inner.json", "broken");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.Channels, 2);
  EXPECT_TRUE(Channel("ext_lower"));
  EXPECT_TRUE(Channel("ext_upper"));
  EXPECT_FALSE(Channel("ext_export.apify"));
  EXPECT_FALSE(Channel("ext_export2.apify"));
}

TEST_F(ImporterTest, BrokenFileStopsOnlyItsFolder) {
  // The digits fix the reading order: one file before the broken one and one after it.
  Write("a_bad_syntax/raw/1_first.json", R"({"handle":"bf_first"})");
  Write("a_bad_syntax/raw/2_broken.json", R"({"videos":[)");
  Write("a_bad_syntax/raw/3_after.json", R"({"handle":"bf_after"})");
  // Valid JSON with a wrong type. The file is checked before anything is stored, so not even its
  // channel may appear.
  Write("b_bad_type/raw/x.json", R"({"handle":"bf_typed","videos":[{"id":"1","view_count":"abc"}]})");
  Write("c_good/raw/bf_good.json", R"({"fetched_at":"2025-10-21 08:30"})");
  ImportResult r = Import(Dir());
  ASSERT_EQ(r.Details.size(), 4u) << ::testing::PrintToString(r.Details);
  // rfind with position 0 tests for a prefix. The file has no fetched_at, so the line ends in the
  // current time and only its start can be compared.
  EXPECT_EQ(r.Details[0].rfind("@bf_first: 0 video (0 mới) — số liệu tại ", 0), 0u) << r.Details[0];
  // Compared up to the line number, since the rest is the JSON parser's own wording.
  EXPECT_EQ(r.Details[1].rfind("LỖI a_bad_syntax: 2_broken.json: JSON hỏng: sai cú pháp JSON, dữ liệu bị hỏng hoặc "
                               "bị cắt ngang (parse error at line 1",
                               0),
            0u)
      << r.Details[1];
  // The message names the folder, the file and the exact place in the data, here the first entry's
  // view_count, along with the value found.
  EXPECT_EQ(r.Details[2], "LỖI b_bad_type: x.json: JSON hỏng: videos[0].view_count: cần số nguyên, gặp văn bản \"abc\"");
  EXPECT_EQ(r.Details[3], "@bf_good: 0 video (0 mới) — số liệu tại 21/10/2025 08:30");
  // bf_first and bf_good: a folder that fails later still counts the files it finished.
  EXPECT_EQ(r.Channels, 2);
  EXPECT_TRUE(Channel("bf_first"));  // stored before the broken file stays
  EXPECT_FALSE(Channel("bf_after"));
  EXPECT_FALSE(Channel("bf_typed"));
}

TEST_F(ImporterTest, StoreErrorStopsOnlyItsFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names are UTF-16: none holds a byte that is not UTF-8";
#endif
  // PostgreSQL refuses text that is not UTF-8, so this channel cannot be added.
  Write("a/raw/\xFF\xFE.json", "{}");
  // The good folder sits between two failing ones, so the import has to go on after a database
  // error.
  Write("b/raw/se_good.json", "{}");
  // The parser's message quotes the bad byte; the line must still be UTF-8.
  Write("c/raw/\xFF.json", "{\"handle\":\"\xFF\"}");
  ImportResult r = Import(Dir());
  ASSERT_EQ(r.Details.size(), 3u) << ::testing::PrintToString(r.Details);
  EXPECT_EQ(r.Details[0].rfind("LỖI a: ", 0), 0u) << r.Details[0];
  // The reason is PostgreSQL's text, so the test asks only that there is one.
  EXPECT_GT(r.Details[0].size(), std::string("LỖI a: ").size());
  EXPECT_EQ(r.Details[1].rfind("@se_good: ", 0), 0u);
  // The file name's bad byte is shown as U+FFFD in the report line.
  EXPECT_EQ(r.Details[2].rfind("LỖI c: \uFFFD.json: JSON hỏng: ", 0), 0u) << r.Details[2];
  EXPECT_EQ(r.Channels, 1);
  // dump() throws on text that is not valid UTF-8, so this checks every report line at once.
  EXPECT_NO_THROW(nlohmann::json(r).dump());
}

TEST_F(ImporterTest, BrokenChannelsFileIsIgnored) {
  // The list is never closed, so the name "X" must not be used even though its entry is complete.
  // The channel is still imported, with an empty name.
  Write("channels.json", R"({"channels":[{"handle":"cf_broken","name":"X"})");
  Write("raw/cf_broken.json", R"({"videos":[]})");
  ImportResult r = Import(Dir());
  EXPECT_EQ(r.Channels, 1);
  ASSERT_TRUE(Channel("cf_broken"));
  EXPECT_EQ(Channel("cf_broken")->Name, "");
}

TEST_F(ImporterTest, MissingOrUnreadableFetchedAtMeansNow) {
  Write("raw/now_missing.json", R"({"videos":[{"id":"7400000000000000001","timestamp":1700000000}]})");
  // The day-first form used in the report lines is not accepted as input; it counts as no time at
  // all and does not fail the file.
  Write("raw/now_bad.json", R"({"fetched_at":"21/10/2025 08:30","videos":[
    {"id":"7400000000000000002","timestamp":1700000000}]})");
  // The clock is read on both sides of the import, so the stored scan time has to fall between the
  // two readings.
  const TimePoint before = std::chrono::system_clock::now();
  ImportResult r = Import(Dir());
  const TimePoint after = std::chrono::system_clock::now();
  ASSERT_EQ(r.Channels, 2);
  for (const char* id : {"7400000000000000001", "7400000000000000002"}) {
    auto snaps = Snapshots(id);
    ASSERT_EQ(snaps.size(), 1u) << id;
    EXPECT_GE(snaps[0].at, before - 1ms) << id;  // the database keeps microseconds
    EXPECT_LE(snaps[0].at, after) << id;
  }
}

TEST_F(ImporterTest, FailsWhenNoRawFolderAnywhere) {
  // This raw folder is two levels down. The search covers the chosen folder and its direct
  // subfolders, so it is not found.
  Write("sub/other/raw/too_deep.json", "{}");
  Write("sub/file.json", "{}");
  // Called directly because Import would report the expected failure as an error. Finding no raw
  // folder fails the whole call, unlike a broken folder, which only adds a line.
  auto r = ImportDir(ctx(), db(), Dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "không thấy thư mục raw\\ trong " + Dir() + " (hoặc các thư mục con của nó)");
  EXPECT_FALSE(Channel("too_deep"));

  auto missing = ImportDir(ctx(), db(), Dir("does_not_exist"));
  ASSERT_FALSE(missing);
  // The message must contain the path that was asked for; the rest of the wording is left open.
  EXPECT_NE(missing.error().message.find(Dir("does_not_exist")), std::string::npos) << missing.error().message;
}

TEST_F(ImporterTest, FolderNameInErrorsIgnoresTrailingSeparator) {
  Write("raw/tr_bad.json", "[");
  // A path ending in a separator has an empty last part, so taking its file name directly would
  // give an error line without a folder name. The expected line names the last real folder.
  ImportResult r = Import(Dir() + "/");
  ASSERT_EQ(r.Details.size(), 1u);
  EXPECT_EQ(r.Details[0].rfind("LỖI " + fs::path(temp_dir()).filename().string() + ": tr_bad.json: JSON hỏng: ", 0),
            0u)
      << r.Details[0];
}

}  // namespace
}  // namespace velmora::importer
