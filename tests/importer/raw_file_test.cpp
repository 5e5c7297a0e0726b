// Decoding the older data files: strict types, keys in any case, long ids
// kept digit for digit; and the minute-precision local times they carry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "importer/local_time.h"
#include "importer/raw_file.h"
#include "model/import.h"

namespace velmora::importer {
namespace {

using namespace std::chrono_literals;

// Sets the process's time zone for one test.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

RawVideo OnlyVideo(const std::string& text) {
  auto file = DecodeRawFile(text);
  EXPECT_TRUE(file) << text << " → " << file.error().message;
  if (!file || file->Videos.size() != 1) {
    ADD_FAILURE() << "expected one video: " << text;
    return {};
  }
  return file->Videos[0];
}

TEST(RawFileTest, ReadsEveryKnownKey) {
  auto file = DecodeRawFile(R"({
    "handle": "@Shop", "name": "Cửa hàng", "fetched_at": "2025-10-21 08:30", "other": 1,
    "videos": [{"id": "7312345678901234567", "title": "Xin chào", "timestamp": 1700000000,
                "view_count": 10, "like_count": 11, "comment_count": 12, "repost_count": 13,
                "save_count": 14, "duration": 35.5, "url": "https://x/v", "last_seen": "hôm qua"}]})");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->Handle, "@Shop");
  EXPECT_EQ(file->Name, "Cửa hàng");
  EXPECT_EQ(file->FetchedAt, "2025-10-21 08:30");
  ASSERT_EQ(file->Videos.size(), 1u);
  const RawVideo& v = file->Videos[0];
  EXPECT_EQ(v.ID, "7312345678901234567");
  EXPECT_EQ(v.Title, "Xin chào");
  EXPECT_EQ(v.Timestamp, 1700000000);
  EXPECT_EQ(v.ViewCount, 10);
  EXPECT_EQ(v.LikeCount, 11);
  EXPECT_EQ(v.CommentCount, 12);
  EXPECT_EQ(v.RepostCount, 13);
  EXPECT_EQ(v.SaveCount, 14);
  EXPECT_EQ(v.Duration, 35);
  EXPECT_EQ(v.URL, "https://x/v");
  EXPECT_EQ(v.LastSeen, "hôm qua");
}

TEST(RawFileTest, KeepsIdDigitsExactly) {
  struct Case {
    const char* json_id;
    const char* want;
  };
  const Case cases[] = {
      {"7312345678901234567", "7312345678901234567"},    // 19 digits, fits int64
      {"9223372036854775807", "9223372036854775807"},    // int64 max
      {"9223372036854775808", "9223372036854775808"},    // above int64: unsigned path
      {"9999999999999999999", "9999999999999999999"},    // above 2^63
      {"18446744073709551616", "18446744073709551616"},  // 2^64: beyond any integer type
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0", "0"},
      {"\"7312345678901234567\"", "7312345678901234567"},
      {"\"00012\"", "00012"},  // a string keeps its leading zeros
      {"\"\"", ""},            // an empty string is no id
      {"null", ""},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"videos":[{"id":)") + c.json_id + "}]}";
    EXPECT_EQ(OnlyVideo(text).ID, c.want) << c.json_id;
  }
}

TEST(RawFileTest, MatchesKeysInAnyCaseLastOneWins) {
  RawVideo v = OnlyVideo(R"({"VIDEOS":[{"ID":5,"VIEW_COUNT":7,"Like_Count":8,"view_count":9,"View_Count":10}]})");
  EXPECT_EQ(v.ID, "5");
  EXPECT_EQ(v.ViewCount, 10);  // three spellings of one key: the last in the text
  EXPECT_EQ(v.LikeCount, 8);

  auto file = DecodeRawFile(R"({"Handle":"a","HANDLE":"b","videos":[{"id":1}],"Videos":[{"id":2},{"id":3}]})");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->Handle, "b");
  ASSERT_EQ(file->Videos.size(), 2u);  // the later list replaces the earlier one
  EXPECT_EQ(file->Videos[0].ID, "2");
}

TEST(RawFileTest, ReadsNumbersLeniently) {
  struct Case {
    const char* video;
    int64_t views;
    int duration;
  };
  const Case cases[] = {
      {R"("view_count":1.0e6)", 1000000, 0},
      {R"("view_count":250.0)", 250, 0},
      {R"("view_count":-0.0)", 0, 0},
      {R"("view_count":-5)", -5, 0},
      {R"("view_count":9223372036854775807)", std::numeric_limits<int64_t>::max(), 0},
      {R"("duration":12.9)", 0, 12},
      {R"("duration":12)", 0, 12},
      {R"("duration":0.99)", 0, 0},
      {R"("duration":-3.5)", 0, 0},
      {R"("duration":-3)", 0, 0},
      {R"("duration":1e12)", 0, std::numeric_limits<int>::max()},
      {R"("duration":99999999999999999999)", 0, std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"videos":[{)") + c.video + "}]}";
    RawVideo v = OnlyVideo(text);
    EXPECT_EQ(v.ViewCount, c.views) << c.video;
    EXPECT_EQ(v.Duration, c.duration) << c.video;
  }
}

TEST(RawFileTest, NullsAndUnknownKeysLeaveZeroValues) {
  auto file = DecodeRawFile(R"({"handle":null,"extra":{"deep":[[[{"x":[1,2,{"y":null}]}]]]},
    "videos":[null,{"id":null,"title":null,"timestamp":null,"duration":null,"tags":["a",{"b":1}],"x":true}]})");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->Handle, "");
  ASSERT_EQ(file->Videos.size(), 2u);
  EXPECT_EQ(file->Videos[0].ID, "");
  EXPECT_EQ(file->Videos[1].Timestamp, 0);

  for (const char* text : {"null", "{}", R"({"videos":null})", "\xEF\xBB\xBF{}"}) {
    auto empty = DecodeRawFile(text);
    ASSERT_TRUE(empty) << text << " → " << empty.error().message;
    EXPECT_TRUE(empty->Videos.empty()) << text;
  }
}

TEST(RawFileTest, RefusesValuesOfTheWrongType) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"videos":[{"view_count":"abc"}]})", "videos[0].view_count: cần số nguyên"},
      {R"({"videos":[{"id":1},{"like_count":true}]})", "videos[1].like_count: cần số nguyên, gặp true"},
      {R"({"videos":[{"view_count":12.5}]})", "videos[0].view_count: cần số nguyên, gặp 12.5"},
      {R"({"videos":[{"save_count":9223372036854775808}]})", "videos[0].save_count: số quá lớn"},
      {R"({"videos":[{"save_count":1e19}]})", "videos[0].save_count: số quá lớn"},
      {R"({"videos":[{"timestamp":"1700000000"}]})", "videos[0].timestamp: cần số nguyên"},
      {R"({"videos":[{"timestamp":99999999999}]})", "videos[0].timestamp: thời điểm ngoài phạm vi"},
      {R"({"videos":[{"id":7.3e18}]})", "videos[0].id: cần mã số"},
      {R"({"videos":[{"id":1.5}]})", "videos[0].id: cần mã số"},
      {R"({"videos":[{"id":-7}]})", "videos[0].id: cần mã số"},
      {R"({"videos":[{"id":" 123"}]})", "videos[0].id: cần mã số"},
      {R"({"videos":[{"id":"12a"}]})", "videos[0].id: cần mã số"},
      {R"({"videos":[{"id":"-12"}]})", "videos[0].id: cần mã số"},
      {R"({"videos":[{"id":[1]}]})", "videos[0].id: cần mã số gồm các chữ số, gặp danh sách"},
      {R"({"videos":[{"duration":"12"}]})", "videos[0].duration: cần số giây"},
      {R"({"videos":[{"title":{"vi":"x"}}]})", "videos[0].title: cần văn bản, gặp đối tượng"},
      {R"({"videos":[{"last_seen":1}]})", "videos[0].last_seen: cần văn bản"},
      {R"({"handle":5})", "handle: cần văn bản, gặp 5"},
      {R"({"NAME":["x"]})", "name: cần văn bản, gặp danh sách"},
      {R"({"fetched_at":false})", "fetched_at: cần văn bản"},
      {R"({"videos":{}})", "videos: cần một danh sách, gặp đối tượng"},
      {R"({"videos":"none"})", "videos: cần một danh sách"},
      {R"({"videos":[1]})", "videos[0]: cần một đối tượng, gặp 1"},
      {R"({"videos":[{},[]]})", "videos[1]: cần một đối tượng, gặp danh sách"},
      {"[]", "cần một đối tượng JSON, gặp danh sách"},
      {"\"text\"", "cần một đối tượng JSON"},
  };
  for (const auto& c : cases) {
    auto file = DecodeRawFile(c.text);
    ASSERT_FALSE(file) << c.text;
    EXPECT_NE(file.error().message.find(c.error_part), std::string::npos)
        << c.text << " → " << file.error().message;
  }
}

TEST(RawFileTest, ReportsSyntaxErrorsWithTheirPlace) {
  for (const char* text : {"", "{", R"({"videos":[{"id":1}})", R"({"a":1} x)", "{'a':1}", "{\"a\":\"\xff\"}"}) {
    auto file = DecodeRawFile(text);
    ASSERT_FALSE(file) << text;
    EXPECT_NE(file.error().message.find("line"), std::string::npos) << file.error().message;
    EXPECT_EQ(file.error().message.find("[json.exception"), std::string::npos) << file.error().message;
  }
  auto huge = DecodeRawFile(R"({"videos":[{"view_count":1e999}]})");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message.find("number overflow parsing '1e999'"), std::string::npos)
      << huge.error().message;
}

TEST(ChannelsFileTest, MapsLowerCasedHandleAsWritten) {
  auto table = DecodeChannelsFile(R"({"Channels":[{"HANDLE":"@ABC","Name":"Có dấu"},{"handle":"Shop","name":"S1"},
    null,{"handle":"shop","name":"S2","extra":[1]}],"note":"x"})");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 3u);  // "@abc", "shop", and "" from the null entry
  EXPECT_EQ(table->at("@abc"), "Có dấu");
  EXPECT_EQ(table->at("shop"), "S2");
  EXPECT_EQ(table->count("abc"), 0u);
}

TEST(ChannelsFileTest, RejectsBrokenFiles) {
  for (const char* text : {"", "{", R"({"channels":{}})", R"({"channels":[{"handle":1}]})", "[]",
                           R"({"channels":[{"name":false}]})"}) {
    EXPECT_FALSE(DecodeChannelsFile(text)) << text;
  }
}

TEST(LowerTextTest, LowersLettersBeyondAscii) {
  EXPECT_EQ(LowerText("ĐỨC_Anh.Shop"), "đức_anh.shop");
  EXPECT_EQ(LowerText("\xFF" "AB"), "\xFF" "ab");  // broken UTF-8 stays
}

TEST(LocalTimeTest, ReadsOnlyTheExactForm) {
  ScopedTZ tz("ICT-7");
  auto t = ParseLocalMinute("2025-10-21 08:30");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, std::chrono::sys_days(std::chrono::year(2025) / 10 / 21) + 1h + 30min);
  EXPECT_EQ(FormatLocalMinute(*t), "21/10/2025 08:30");

  for (const char* bad : {"", "2025-10-21", "2025-10-21 8:30", "2025-10-21T08:30", "2025-10-21 08:30:00",
                          "2025-02-29 10:00", "2025-13-01 10:00", "2025-00-10 10:00", "2025-10-00 10:00",
                          "2025-10-21 24:00", "2025-10-21 23:60", "25-10-21 08:30", "2025/10/21 08:30",
                          " 2025-10-21 08:30", "2025-10-2a 08:30"}) {
    EXPECT_FALSE(ParseLocalMinute(bad)) << bad;
  }
  EXPECT_TRUE(ParseLocalMinute("2024-02-29 23:59"));  // leap day
}

TEST(LocalTimeTest, FollowsSummerTime) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' C library reads no summer-time rules from TZ";
#endif
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  auto summer = ParseLocalMinute("2025-07-01 12:00");
  auto winter = ParseLocalMinute("2025-01-15 12:00");
  ASSERT_TRUE(summer && winter);
  EXPECT_EQ(*summer, std::chrono::sys_days(std::chrono::year(2025) / 7 / 1) + 10h);
  EXPECT_EQ(*winter, std::chrono::sys_days(std::chrono::year(2025) / 1 / 15) + 11h);
  EXPECT_EQ(FormatLocalMinute(*summer), "01/07/2025 12:00");
  EXPECT_EQ(FormatLocalMinute(*winter), "15/01/2025 12:00");
}

TEST(ImportResultTest, EncodesDetailsAlwaysAsList) {
  model::ImportResult empty;
  nlohmann::json j = empty;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"channels":0,"videos":0,"new_videos":0,"details":[]})"));

  model::ImportResult full{2, 5, 3, {"@a: 5 video (3 mới) — số liệu tại 21/10/2025 08:30", "LỖI b: x"}};
  j = full;
  EXPECT_EQ(j["new_videos"], 3);
  EXPECT_EQ(j["details"][1], "LỖI b: x");
  EXPECT_EQ(j.get<model::ImportResult>(), full);
}

}  // namespace
}  // namespace velmora::importer
