// Decoding yt-dlp's channel listing and one video's data.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "tiktok/ytdlp_internal.h"
#include "support/locations.h"

namespace velmora::tiktok {
namespace {

using model::TimePoint;
using model::VideoIn;

// Checks the two decoders of yt-dlp's JSON, parsePlaylist for a channel listing and parseVideoInfo
// for a single video. Some inputs are recorded files read through Recorded, others are small
// documents built in place around one odd member. Faults are handled at three levels: a wrong
// overall shape or a non-text id fails the parse with an error naming the place, an entry without
// a usable id or time is left out, and a bad counter, duration or link costs just that field. The
// listing's unknown, invalid and repaired totals record what was lost or mended.
constexpr const char* kSecUid = "MS4wLjABAAAAPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVmihA_2O76UMFxFkM_R5Kjp1vRt-1f";

// A file that cannot be opened gives an empty string, not an error here; parsePlaylist then
// rejects it, so a wrong fixture path shows up as a failed parse.
std::string Recorded(const std::string& name) {
  std::ifstream f(velmora::testing::FixturesDir() + "/ytdlp/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Takes seconds on the same scale as the "timestamp" member, so a case with timestamp 5 is
// compared with Unix(5).
TimePoint Unix(int64_t s) { return TimePoint(std::chrono::seconds(s)); }

// Keeps the listing's order, so comparing the result checks which entries survived and also their
// sequence.
std::vector<std::string> Ids(const Listing& l) {
  std::vector<std::string> ids;
  for (const auto& v : l.videos) ids.push_back(v.TikTokID);
  return ids;
}

TEST(ParsePlaylist, ReadsARecordedListing) {
  auto l = parsePlaylist(Recorded("normal.json"), "bepnhaminh");
  ASSERT_TRUE(l.has_value()) << l.error().message;
  EXPECT_EQ(l->sec_uid, kSecUid);
  EXPECT_EQ(l->name, "Bếp Nhà Mình");
  EXPECT_EQ(Ids(*l), (std::vector<std::string>{"7451234567890123456", "7450987654321098765",
                                                "7449876543210987654"}));
  // The whole struct is compared below, so a field not set here must still have its default in the
  // parsed video.
  VideoIn want;
  want.TikTokID = "7451234567890123456";
  want.URL = "https://www.tiktok.com/@bepnhaminh/video/7451234567890123456";
  want.Caption = "Mẹo nấu phở ngon như ngoài hàng #phở #nấuăn";
  want.PostedAt = Unix(1734200000);
  want.Duration = 34;
  // The query string is expected exactly as recorded, with "%3D" left encoded.
  want.ThumbURL =
      "https://p16-sign-sg.tiktokcdn.com/obj/tos-alisg-p-0037/"
      "7451234567890123456~tplv-photomode-zoomcover:720:720.jpeg?x-expires=1734300000&x-signature=Qm9ndXM%3D";
  want.Views = 182340;
  want.Likes = 20110;
  want.Comments = 312;
  want.Shares = 95;
  want.Saves = 1404;
  EXPECT_EQ(l->videos[0], want);
}

TEST(ParsePlaylist, ToleratesOddEntries) {
  auto l = parsePlaylist(Recorded("odd.json"), "kenhla");
  ASSERT_TRUE(l.has_value()) << l.error().message;
  // No id, an empty id, timestamps 0, absent and negative, and a null entry
  // are all left out; the skipped entries give neither name nor sec_uid.
  ASSERT_EQ(Ids(*l), (std::vector<std::string>{"7400000000000000004", "9223372036854775807",
                                                "7400000000000000006"}));
  EXPECT_EQ(l->sec_uid, "MS4wLjABAAAAsecondSecUidFromTheEntries_0123456789abcdefghijklmnopqrstuv");
  EXPECT_EQ(l->name, "Kênh Lạ");

  VideoIn bare;  // null counters, no link, no thumbnails, only a title
  bare.TikTokID = "7400000000000000004";
  // With no link in the entry, one is built from the handle passed to parsePlaylist and the
  // video's id.
  bare.URL = "https://www.tiktok.com/@kenhla/video/7400000000000000004";
  bare.Caption = "Chỉ có tiêu đề";
  bare.PostedAt = Unix(1700000000);
  EXPECT_EQ(l->videos[0], bare);

  const VideoIn& big = l->videos[1];  // keys in mixed case, counters no video can have
  EXPECT_EQ(big.URL, "https://www.tiktok.com/@kenhla/video/9223372036854775807");
  EXPECT_EQ(big.Caption, "Mô tả có khoảng trắng");
  // Far above the largest accepted count of 1,000,000,000,000, so the field is unknown instead of
  // holding a wrong number.
  EXPECT_EQ(big.Views, std::nullopt);  // 2^53 + 1
  EXPECT_EQ(big.Likes, std::nullopt);  // INT64_MAX
  EXPECT_EQ(big.Comments, 1500);  // written 1.5e3
  // A zero is a known value and has to stay distinct from nullopt.
  EXPECT_EQ(big.Shares, 0);
  EXPECT_EQ(big.Saves, 7);
  EXPECT_EQ(big.Duration, 59);  // 59.9 truncated
  EXPECT_EQ(big.ThumbURL, "");  // the first thumbnail has no link; the second is not used

  EXPECT_EQ(l->videos[2].ThumbURL, "https://example.invalid/first.jpeg");
  EXPECT_EQ(l->videos[2].Duration, 0);
  EXPECT_EQ(l->videos[2].Views, 12);
  EXPECT_EQ(l->videos[2].Likes, std::nullopt);

  // Both totals count entries, not fields: the second video has two impossible counters, Views and
  // Likes, yet adds one to invalid.
  EXPECT_EQ(l->unknown, 2);  // the null counters and the lone view count
  EXPECT_EQ(l->invalid, 1);  // the impossible counters
}

// One broken byte in one caption used to fail the whole listing; now that
// entry keeps its text with U+FFFD, the others are untouched, and the
// repaired entries are counted.
TEST(ParsePlaylist, RepairsBrokenTextEntryByEntry) {
  // Entry 1 has a stray \xff next to a valid "ẹ". Entry 3 ends its title in a lone lead byte and
  // has a surrogate under a key the parser does not use.
  const std::string text =
      "{\"id\": \"S\", \"entries\": ["
      "{\"id\": \"1\", \"timestamp\": 1700000000, \"title\": \"M\xe1\xba\xb9o \xff hay\"},"
      "{\"id\": \"2\", \"timestamp\": 1700000001, \"title\": \"Video c\xc5\xa9\"},"
      "{\"id\": \"3\", \"timestamp\": 1700000002, \"title\": \"c\xc3\", \"x\": \"\xed\xa0\x80\"}"
      "]}";
  auto l = parsePlaylist(text, "kenh");
  ASSERT_TRUE(l.has_value()) << l.error().message;
  ASSERT_EQ(Ids(*l), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(l->videos[0].Caption, "Mẹo \xEF\xBF\xBD hay");
  EXPECT_EQ(l->videos[1].Caption, "Video cũ");
  // \xc3 announces a two-byte character, but the next byte is the closing quote. Only \xc3 may be
  // replaced; swallowing the quote as well would break the JSON around it.
  EXPECT_EQ(l->videos[2].Caption, "c\xEF\xBF\xBD");
  // Entries 1 and 3. The third counts once although both its title and its "x" member were
  // repaired.
  EXPECT_EQ(l->repaired, 2);

  // Valid multi-byte text must not count as a repair.
  auto clean = parsePlaylist(R"({"id": "S", "entries": [{"id": "1", "timestamp": 1700000000, "title": "Mẹo"}]})",
                             "kenh");
  ASSERT_TRUE(clean.has_value());
  EXPECT_EQ(clean->repaired, 0);
}

// Each bad byte gets its own U+FFFD, and the count is in bytes. The surrogate \xed\xa0\x80
// therefore becomes three replacements, and the cut-off \xe1\xba becomes two.
TEST(RepairUTF8, ReplacesOnlyWhatIsNotUTF8) {
  struct Case {
    std::string in, out;
    size_t replaced;
  } cases[] = {
      {"Mẹo hay đó", "Mẹo hay đó", 0},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b", 1},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},           // overlong "/"
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // surrogate
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 0},            // an emoji
      {"cut \xe1\xba", "cut \xEF\xBF\xBD\xEF\xBF\xBD", 2},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, which proves that the count is written even when nothing
    // was replaced.
    size_t n = 99;
    EXPECT_EQ(RepairUTF8(c.in, &n), c.out);
    EXPECT_EQ(n, c.replaced);
  }
}

// An empty channel is a success, not an error, and even a bare null counts as one. In the last
// case all three entries are skipped, and the "X" of the skipped third one does not disturb the
// playlist's own "S".
TEST(ParsePlaylist, EmptyListings) {
  struct Case {
    const char* json;
    const char* sec_uid;
  } cases[] = {
      {"null", ""},
      {"{}", ""},
      {R"({"id": "S", "entries": null})", "S"},
      {R"({"id": "S", "entries": []})", "S"},
      {R"({"id": "S", "entries": [null, {}, {"id": "1", "timestamp": 0, "channel_id": "X"}]})", "S"},
  };
  for (const auto& c : cases) {
    auto l = parsePlaylist(c.json, "h");
    ASSERT_TRUE(l.has_value()) << c.json << ": " << l.error().message;
    EXPECT_EQ(l->sec_uid, c.sec_uid) << c.json;
    EXPECT_EQ(l->name, "") << c.json;
    EXPECT_TRUE(l->videos.empty()) << c.json;
  }
  // The channel's sec_uid is still available when the recorded listing has no videos.
  EXPECT_EQ(parsePlaylist(Recorded("empty.json"), "h")->sec_uid, kSecUid);
}

// Each case states one entry's odd members and the three fields they may affect; defaults are 0,
// "" and nullopt. Keys match without regard to case, so "VIEW_COUNT" counts as a duplicate of
// "view_count" and the later value, 2, wins.
TEST(ParsePlaylist, FieldRules) {
  struct Case {
    const char* name;
    const char* entry;  // one entry of the list
    int duration;
    const char* caption;
    std::optional<int64_t> views;
  } cases[] = {
      {"whole seconds", R"({"duration": 61})", 61, "", std::nullopt},
      {"truncated toward zero", R"({"duration": 59.9})", 59, "", std::nullopt},
      {"negative fraction", R"({"duration": -0.5})", 0, "", std::nullopt},
      {"description first", R"({"description": " d ", "title": "t"})", 0, "d", std::nullopt},
      {"title when no description", R"({"description": "", "title": " t\n"})", 0, "t", std::nullopt},
      {"later duplicate wins", R"({"view_count": 1, "VIEW_COUNT": 2})", 0, "", 2},
      {"null is unknown", R"({"view_count": null})", 0, "", std::nullopt},
      {"float counter", R"({"view_count": 12.9})", 0, "", 12},
      {"unknown keys of any shape", R"({"x": [[{"view_count": 5}]], "y": {"id": 1}, "z": true})", 0, "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::string e(c.entry);
    // Inserts right after the opening brace, turning {"duration": 61} into {"id": "1",
    // "timestamp": 5, "duration": 61}. The inserted text ends in a comma, so a case needs at least
    // one member of its own; a bare {} would give invalid JSON.
    e.insert(1, R"("id": "1", "timestamp": 5, )");
    std::string doc = std::string(R"({"entries": [)") + e + "]}";
    auto l = parsePlaylist(doc, "h");
    ASSERT_TRUE(l.has_value()) << c.name << ": " << l.error().message;
    ASSERT_EQ(l->videos.size(), 1u) << c.name;
    EXPECT_EQ(l->videos[0].Duration, c.duration) << c.name;
    EXPECT_EQ(l->videos[0].Caption, c.caption) << c.name;
    // Names nested inside unknown members must not leak out: the inner "view_count": 5 leaves
    // Views unknown, and the inner numeric "id" raises no type error.
    EXPECT_EQ(l->videos[0].Views, c.views) << c.name;
    EXPECT_EQ(l->videos[0].PostedAt, Unix(5)) << c.name;
  }
}

// A counter is read only when it can be one. What TikTok left out (absent,
// null, "") is unknown; what cannot be a count (negative, beyond any real
// count, not a number) is unknown too and counts as invalid. Either way
// only that field is lost: the entry, its other counters and the entry
// after it stay as they were.
TEST(ParsePlaylist, CountersThatAreNotCountsAreUnknown) {
  struct Case {
    const char* name;
    const char* views;  // the entry's "view_count" member, or "" for none
    std::optional<int64_t> want;
    // Expected totals for the listing. A missing value raises unknown and an impossible one raises
    // invalid, not both, although Views is nullopt either way.
    int unknown, invalid;
  } cases[] = {
      {"a count", R"("view_count": 7)", 7, 0, 0},
      {"absent", "", std::nullopt, 1, 0},
      {"null", R"("view_count": null)", std::nullopt, 1, 0},
      {"empty text", R"("view_count": "")", std::nullopt, 1, 0},
      {"number as text", R"("view_count": "12")", 12, 0, 0},
      {"exponent as text", R"("view_count": " 1.5e3 ")", 1500, 0, 0},
      {"largest plausible", R"("view_count": 1000000000000)", int64_t{1000000000000}, 0, 0},
      {"beyond plausible", R"("view_count": 1000000000001)", std::nullopt, 0, 1},
      {"int64 max", R"("view_count": 9223372036854775807)", std::nullopt, 0, 1},
      {"beyond int64", R"("view_count": 18446744073709551615)", std::nullopt, 0, 1},
      {"1e19", R"("view_count": 1e19)", std::nullopt, 0, 1},
      {"1.5e300", R"("view_count": 1.5e300)", std::nullopt, 0, 1},
      {"overflowing text", R"("view_count": "1e999")", std::nullopt, 0, 1},
      {"negative", R"("view_count": -5)", std::nullopt, 0, 1},
      {"negative text", R"("view_count": "-5")", std::nullopt, 0, 1},
      {"not a number", R"("view_count": "12 view")", std::nullopt, 0, 1},
      {"true", R"("view_count": true)", std::nullopt, 0, 1},
      {"an object", R"("view_count": {"value": 1})", std::nullopt, 0, 1},
      {"a list", R"("view_count": [1, [2]])", std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    std::string views = c.views;
    // The first entry has its other four counters filled and the second has all five, so the
    // totals can come from the tested "view_count" alone. For "absent" the separating comma is
    // left out too, which keeps the document valid.
    std::string doc = R"({"id": "S", "entries": [{"id": "1", "timestamp": 5, "like_count": 3, )"
                      R"("comment_count": 4, "repost_count": 5, "save_count": 6)" +
                      (views.empty() ? "" : ", " + views) +
                      R"(}, {"id": "2", "timestamp": 6, "view_count": 9, "like_count": 3, "comment_count": 4, )"
                      R"("repost_count": 5, "save_count": 6}]})";
    auto l = parsePlaylist(doc, "h");
    ASSERT_TRUE(l.has_value()) << c.name << ": " << l.error().message;
    ASSERT_EQ(Ids(*l), (std::vector<std::string>{"1", "2"})) << c.name;
    const VideoIn& v = l->videos[0];
    EXPECT_EQ(v.Views, c.want) << c.name;
    EXPECT_EQ(v.Likes, 3) << c.name;
    EXPECT_EQ(v.Saves, 6) << c.name;
    // The parser must still be in step after skipping an object or a nested list as a value.
    EXPECT_EQ(l->videos[1].Views, 9) << c.name;
    EXPECT_EQ(l->unknown, c.unknown) << c.name;
    EXPECT_EQ(l->invalid, c.invalid) << c.name;
  }

  // An entry without any statistics: all five unknown, none a zero.
  auto bare = parsePlaylist(R"({"entries": [{"id": "1", "timestamp": 5, "view_count": "", "like_count": null}]})",
                            "h");
  ASSERT_TRUE(bare.has_value());
  ASSERT_EQ(bare->videos.size(), 1u);
  const VideoIn& b = bare->videos[0];
  for (const auto* counter : {&b.Views, &b.Likes, &b.Comments, &b.Shares, &b.Saves}) {
    EXPECT_EQ(*counter, std::nullopt);
  }
  // Five unknown fields in one entry still add one.
  EXPECT_EQ(bare->unknown, 1);
}

// A posting time the listing cannot have (far ahead of the scan, or not a
// time at all) leaves its entry out, counted, instead of storing a video
// "posted in 235 years"; a duration below zero is 0; a link that is not a
// web link is not kept as one.
TEST(ParsePlaylist, ImpossibleTimesAndLinksAtTheEdge) {
  // A fixed scan time makes the cases independent of the real clock. 9166000000 lies 7416000000
  // seconds ahead of it, about 235 years, and is refused; 1750007200 is 7200 seconds ahead and is
  // accepted as clock skew.
  const TimePoint now = Unix(1750000000);
  struct Case {
    const char* name;
    std::string members;  // after "id": "1"
    bool kept;
    // Counts the entry once: the file link case has both a bad link and a bad thumbnail and still
    // expects 1.
    int invalid;
    std::string url, thumb;
    int duration;
  } cases[] = {
      {"235 years ahead", R"("timestamp": 9166000000)", false, 1, "", "", 0},
      {"a float beyond int64", R"("timestamp": 1e30)", false, 1, "", "", 0},
      {"beyond int64", R"("timestamp": 18446744073709551615)", false, 1, "", "", 0},
      {"not a time", R"("timestamp": "soon")", false, 1, "", "", 0},
      {"two hours ahead (clock skew)", R"("timestamp": 1750007200)", true, 0,
       "https://www.tiktok.com/@h/video/1", "", 0},
      {"time as text", R"("timestamp": "1700000000")", true, 0, "https://www.tiktok.com/@h/video/1", "", 0},
      {"negative duration", R"("timestamp": 5, "duration": -30)", true, 1, "https://www.tiktok.com/@h/video/1",
       "", 0},
      {"script link", R"x("timestamp": 5, "url": "javascript:alert(1)")x", true, 1,
       "https://www.tiktok.com/@h/video/1", "", 0},
      {"file link", R"("timestamp": 5, "url": "file:///etc/passwd", "thumbnails": [{"url": "data:image/png,x"}])",
       true, 1, "https://www.tiktok.com/@h/video/1", "", 0},
      {"scheme without host", R"("timestamp": 5, "url": "https://")", true, 1, "https://www.tiktok.com/@h/video/1",
       "", 0},
      {"web links in any case", R"("timestamp": 5, "url": "HTTPS://m.tiktok.com/v/1", "duration": 12, )"
                                R"("thumbnails": [{"url": "http://p16.example/1.jpeg"}])",
       true, 0, "HTTPS://m.tiktok.com/v/1", "http://p16.example/1.jpeg", 12},
  };
  for (const auto& c : cases) {
    // The second entry is valid, so every case also shows that a refused time or link does not
    // affect its neighbour.
    std::string doc = R"({"entries": [{"id": "1", )" + c.members +
                      R"(}, {"id": "2", "timestamp": 6, "view_count": 1}]})";
    auto l = parsePlaylist(doc, "h", now);
    ASSERT_TRUE(l.has_value()) << c.name << ": " << l.error().message;
    EXPECT_EQ(l->invalid, c.invalid) << c.name;
    EXPECT_EQ(l->videos.back().TikTokID, "2") << c.name;
    // For an entry that was left out there is no URL, thumbnail or duration to compare.
    if (!c.kept) {
      EXPECT_EQ(Ids(*l), std::vector<std::string>{"2"}) << c.name;
      continue;
    }
    ASSERT_EQ(Ids(*l), (std::vector<std::string>{"1", "2"})) << c.name;
    // A refused link is replaced by the one built from handle and id, while a refused thumbnail
    // just becomes empty. An accepted link keeps its spelling, including an upper-case "HTTPS".
    EXPECT_EQ(l->videos[0].URL, c.url) << c.name;
    EXPECT_EQ(l->videos[0].ThumbURL, c.thumb) << c.name;
    EXPECT_EQ(l->videos[0].Duration, c.duration) << c.name;
  }
}

TEST(ParsePlaylist, IdAndListOrder) {
  // The playlist id is the sec_uid wherever it stands; a repeated "entries"
  // replaces the earlier list.
  auto l = parsePlaylist(
      R"({"entries": [{"id": "1", "timestamp": 1, "channel_id": "C", "channel": "N"}], "id": "P"})", "h");
  ASSERT_TRUE(l.has_value());
  // "P" wins over the entry's "C" although the entry comes first in the document, so the choice
  // cannot be settled while the entries are being read.
  EXPECT_EQ(l->sec_uid, "P");
  EXPECT_EQ(l->name, "N");

  l = parsePlaylist(R"({"entries": [{"id": "1", "timestamp": 1, "channel": "A"}],
                        "entries": [{"id": "2", "timestamp": 1}]})",
                    "h");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(Ids(*l), std::vector<std::string>{"2"});
  // The name "A" came from the first list and must go with it; otherwise the listing would carry a
  // name that none of its videos has.
  EXPECT_EQ(l->name, "");
}

TEST(ParsePlaylist, RejectsWhatIsNotAListing) {
  // Cutting a real listing in half imitates output that stopped midway, which must fail rather
  // than yield the videos read so far.
  std::string normal = Recorded("normal.json");
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // exact message, or empty for "some parser message"
  } cases[] = {
      {"nothing", "", ""},
      {"garbage", "this is not JSON {]", ""},
      {"truncated", normal.substr(0, normal.size() / 2), ""},
      {"trailing text", R"({"id": "S"} more)", ""},
      {"a list", "[]", "cần một đối tượng JSON, gặp danh sách"},
      {"a string", R"("x")", "cần một đối tượng JSON, gặp văn bản"},
      {"id not text", R"({"id": 5})", "id: cần văn bản, gặp số"},
      {"entries not a list", R"({"entries": {}})", "entries: cần danh sách, gặp đối tượng"},
      {"entry not an object", R"({"entries": [{}, 1]})", "entries[1]: cần đối tượng, gặp số"},
      {"id as number", R"({"entries": [{"id": 7}]})", "entries[0].id: cần văn bản, gặp số"},
      {"thumbnail link not text", R"({"entries": [{"thumbnails": [{"url": 1}]}]})",
       "entries[0].thumbnails[0].url: cần văn bản, gặp số"},
  };
  // Unlike a bad counter, a wrong type in an id or a thumbnail link fails the whole listing. The
  // message gives the path with zero-based positions: in [{}, 1] the empty object passes and the
  // number is reported as entries[1].
  for (const auto& c : cases) {
    auto l = parsePlaylist(c.text, "h");
    ASSERT_FALSE(l.has_value()) << c.name;
    if (c.want.empty()) {
      EXPECT_FALSE(l.error().message.empty()) << c.name;
      // The JSON library starts its own messages with this tag, and it must not reach the user.
      EXPECT_EQ(l.error().message.find("[json.exception"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(l.error().message, c.want) << c.name;
    }
  }
}

TEST(ParseVideoInfo, ReadsKeysWithoutCase) {
  auto info = parseVideoInfo(Recorded("videoinfo_at.json"));
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->id, "7300000000000000001");
  // Outer spaces and the "@" are returned as they stand, unlike captions, which are trimmed; code
  // that uses these fields has to clean them itself.
  EXPECT_EQ(info->uploader, " @Some.One ");
  EXPECT_EQ(info->channel, "  Some One  ");
  EXPECT_EQ(info->channel_id, " MS4wLjABAAAAsomeone ");

  // A bare null is accepted, as it is for a listing, so success alone does not mean that any field
  // was filled.
  EXPECT_TRUE(parseVideoInfo("null").has_value());
  EXPECT_FALSE(parseVideoInfo("{").has_value());
  auto list = parseVideoInfo("[1]");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message, "cần một đối tượng JSON, gặp danh sách");
  auto bad = parseVideoInfo(R"({"uploader": 5})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "uploader: cần văn bản, gặp số");
}

}  // namespace
}  // namespace velmora::tiktok
