// The paged video list: the fixed sort table, paging rules, filters and a
// search text that is only ever data.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/video_list.h"
#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;
using model::Video;
using model::VideoFilter;
using model::VideoIn;

// Counters chosen so that every sort key has ties (broken by id) and
// orders the videos differently from the others.
struct Seed {
  const char* id;
  int posted_hours_ago;
  int64_t views, likes, comments, shares;
  const char* caption;
};
constexpr Seed kSortSeeds[] = {
    {"1001", 1, 100, 50, 5, 1, "a"},   {"1002", 2, 300, 50, 5, 2, "b"},  {"1003", 3, 300, 10, 9, 0, "c"},
    {"1004", 10, 50, 200, 1, 7, "d"},  {"1005", 30, 1000, 200, 1, 7, "e"}, {"1006", 100, 1000, 5, 0, 7, "f"},
    {"1007", 5, 20, 0, 2, 0, "g"},     {"1008", 200, 0, 0, 0, 0, "h"},
};

VideoIn FromSeed(const Seed& s, TimePoint now) {
  VideoIn v;
  v.TikTokID = s.id;
  v.URL = std::string("https://www.tiktok.com/@x/video/") + s.id;
  v.Caption = s.caption;
  v.PostedAt = now - std::chrono::hours(s.posted_hours_ago);
  v.Views = s.views;
  v.Likes = s.likes;
  v.Comments = s.comments;
  v.Shares = s.shares;
  return v;
}

class VideoListTest : public velmora::testing::DatabaseTest {
 protected:
  static int64_t AddChannel(const std::string& handle) {
    auto added = db().AddChannel(ctx(), handle, "");
    EXPECT_TRUE(added) << added.error().message;
    return added ? added->id : 0;
  }
  static void Store(int64_t channel, const std::vector<VideoIn>& videos) {
    auto n = db().UpsertVideos(ctx(), channel, videos, std::chrono::system_clock::now());
    ASSERT_TRUE(n) << n.error().message;
  }
  static model::VideoPage List(const VideoFilter& f) {
    auto page = db().ListVideos(ctx(), f);
    EXPECT_TRUE(page) << page.error().message;
    return page ? *page : model::VideoPage{};
  }
  static std::vector<std::string> Ids(const model::VideoPage& p) {
    std::vector<std::string> out;
    for (const auto& v : p.Items) out.push_back(v.TikTokID);
    return out;
  }
};

// One database per suite: each test below sees only its own videos.
class VideoSortTest : public VideoListTest {};
class VideoPagingTest : public VideoListTest {};
class VideoSearchTest : public VideoListTest {};
class VideoListEmptyTest : public VideoListTest {};
class VietnameseSearchTest : public VideoListTest {};
class SearchWithConditionsTest : public VideoListTest {};
class VideoStreamTest : public VideoListTest {};

TEST_F(VideoSortTest, EachSortKeyOrdersDescendingWithTiesByNewestId) {
  const TimePoint now = std::chrono::system_clock::now();
  int64_t ch = AddChannel("sorting");
  std::vector<VideoIn> in;
  for (const auto& s : kSortSeeds) in.push_back(FromSeed(s, now));
  Store(ch, in);

  using Key = std::function<double(const Video&)>;
  const std::pair<const char*, Key> keys[] = {
      {"posted", [](const Video& v) { return std::chrono::duration<double>(v.PostedAt.time_since_epoch()).count(); }},
      {"views", [](const Video& v) { return double(v.Views); }},
      {"likes", [](const Video& v) { return double(v.Likes); }},
      {"comments", [](const Video& v) { return double(v.Comments); }},
      {"shares", [](const Video& v) { return double(v.Shares); }},
      {"velocity", [](const Video& v) { return v.LikeVelocity; }},
  };
  std::set<std::vector<std::string>> distinct_orders;
  for (const auto& [key, value] : keys) {
    SCOPED_TRACE(key);
    model::VideoPage page = List({.Sort = key});
    ASSERT_EQ(page.Total, 8);
    ASSERT_EQ(page.Items.size(), 8u);
    std::vector<Video> want = page.Items;
    std::sort(want.begin(), want.end(), [&](const Video& a, const Video& b) {
      double x = value(a), y = value(b);
      return x != y ? x > y : a.ID > b.ID;
    });
    EXPECT_EQ(Ids(page), Ids({want, 8}));
    distinct_orders.insert(Ids(page));

    // With conditions on the videos the page is picked another way; the
    // order must not change. Paging through in pages of 3 gives the same.
    EXPECT_EQ(Ids(List({.ChannelID = ch, .Sort = key})), Ids(page));
    EXPECT_EQ(Ids(List({.Days = 30, .Sort = key})), Ids(page));
    std::vector<std::string> paged, paged_in_channel;
    for (int p = 1; p <= 3; ++p) {
      for (auto& id : Ids(List({.Sort = key, .Page = p, .PageSize = 3}))) paged.push_back(id);
      for (auto& id : Ids(List({.ChannelID = ch, .Sort = key, .Page = p, .PageSize = 3}))) {
        paged_in_channel.push_back(id);
      }
    }
    EXPECT_EQ(paged, Ids(page));
    EXPECT_EQ(paged_in_channel, Ids(page));
  }
  EXPECT_EQ(distinct_orders.size(), 6u) << "the seeds should order differently per key";

  // The velocity key reads the view: videos posted within 48 hours of their
  // scan have likes over their age, the others 0.
  model::VideoPage by_velocity = List({.Sort = "velocity"});
  EXPECT_EQ(by_velocity.Items.front().TikTokID, "1001");  // 50 likes in 1 hour
  for (const auto& v : by_velocity.Items) {
    EXPECT_EQ(v.VelocityKind, v.TikTokID == "1006" || v.TikTokID == "1008" ? "none" : "since_post") << v.TikTokID;
  }

  const char* unknown[] = {"", "bogus", "VIEWS", "posted_at", "views; DROP TABLE videos; --",
                           "views DESC, (SELECT 1)"};
  const std::vector<std::string> posted = Ids(List({.Sort = "posted"}));
  for (const char* key : unknown) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Ids(List({.Sort = key})), posted);
  }
  EXPECT_EQ(Ids(List({.Sort = std::string("likes\0x", 7)})), posted);
}

TEST_F(VideoPagingTest, PagingRulesAndFilters) {
  const TimePoint now = std::chrono::system_clock::now();
  int64_t big = AddChannel("paging_big");
  int64_t small = AddChannel("paging_small");
  std::vector<VideoIn> many;
  for (int i = 0; i < 120; ++i) {
    VideoIn v;
    v.TikTokID = std::to_string(500000 + i);
    v.URL = "https://www.tiktok.com/@big/video/" + v.TikTokID;
    v.PostedAt = now - std::chrono::hours(6 * i + 3);
    v.Views = i;
    many.push_back(v);
  }
  Store(big, many);
  std::vector<VideoIn> few;
  for (int i = 0; i < 5; ++i) {
    VideoIn v;
    v.TikTokID = std::to_string(600000 + i);
    v.URL = "https://www.tiktok.com/@small/video/" + v.TikTokID;
    v.PostedAt = now - std::chrono::hours(1000 + i);
    few.push_back(v);
  }
  Store(small, few);
  // Removed videos are listed like the others.
  ASSERT_TRUE(db().pool().Exec(ctx(), "UPDATE videos SET status = 'removed' WHERE tiktok_id = '500001'"));

  const std::vector<std::string> all = Ids(List({.PageSize = 500}));
  ASSERT_EQ(all.size(), 125u);
  auto slice = [&](size_t from, size_t n) {
    return std::vector<std::string>(all.begin() + from, all.begin() + std::min(all.size(), from + n));
  };

  struct Case {
    const char* name;
    VideoFilter filter;
    int total;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"page 0 reads as page 1", {.Page = 0}, 125, slice(0, 50)},
      {"page 1", {.Page = 1}, 125, slice(0, 50)},
      {"negative page", {.Page = -3}, 125, slice(0, 50)},
      {"page 3 is the rest", {.Page = 3}, 125, slice(100, 50)},
      {"past the end", {.Page = 4}, 125, {}},
      {"page size 1000 reads as 50", {.Page = 2, .PageSize = 1000}, 125, slice(50, 50)},
      {"page size 0 reads as 50", {.PageSize = 0}, 125, slice(0, 50)},
      {"page size -1 reads as 50", {.PageSize = -1}, 125, slice(0, 50)},
      {"page size 7, page 3", {.Page = 3, .PageSize = 7}, 125, slice(14, 7)},
      {"page size 501 reads as 50", {.PageSize = 501}, 125, slice(0, 50)},
      {"one channel", {.ChannelID = small}, 5, slice(120, 5)},
      {"posted within a day", {.Days = 1}, 4, slice(0, 4)},
      {"posted within two days", {.Days = 2}, 8, slice(0, 8)},
      {"channel and days", {.ChannelID = small, .Days = 30}, 0, {}},
      {"unknown channel", {.ChannelID = 999999}, 0, {}},
      {"huge page number", {.Page = 2147483647}, 125, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::VideoPage p = List(c.filter);
    EXPECT_EQ(p.Total, c.total);
    EXPECT_EQ(Ids(p), c.ids);
  }
}

TEST_F(VideoSearchTest, SearchTextIsOnlyEverAPatternValue) {
  struct Item {
    const char* id;
    const char* caption;
  };
  const Item items[] = {
      {"555001", "con số 7312 may mắn"}, {"7312", "không có gì"},     {"1173120", "khác"},
      {"555002", "Giảm 50% hôm nay"},    {"555003", "giam 50 dong"},  {"555004", "It's fine"},
      {"555005", "path C:\\temp"},       {"555006", "snake_case"},    {"555007", "snakeXcase"},
  };
  const TimePoint now = std::chrono::system_clock::now();
  int64_t ch = AddChannel("searching");
  std::vector<VideoIn> in;
  int age = 0;
  for (const auto& it : items) {
    VideoIn v;
    v.TikTokID = it.id;
    v.URL = std::string("https://www.tiktok.com/@s/video/") + it.id;
    v.Caption = it.caption;
    v.PostedAt = now - std::chrono::hours(++age);
    in.push_back(v);
  }
  Store(ch, in);

  struct Case {
    std::string search;
    std::set<std::string> ids;
  };
  const std::set<std::string> everything = {"555001", "7312",   "1173120", "555002", "555003",
                                            "555004", "555005", "555006",  "555007"};
  const Case cases[] = {
      {"7312", {"555001", "7312"}},  // caption digits and the exact id, not an id containing them
      {"50%", {"555002", "555003"}},  // the user's % is a wildcard
      {"GIAM", {"555002", "555003"}},  // case and marks do not matter
      {"'", {"555004"}},
      {"It's", {"555004"}},
      {"\\", {"555005"}},  // a backslash is an ordinary character
      {"C:\\t", {"555005"}},
      {"snake_case", {"555006", "555007"}},  // the user's _ matches one character
      {"%", everything},
      {"_", everything},
      {"x' OR '1'='1", {}},
      {"'; DELETE FROM videos; --", {}},
      {"$1", {}},
      {"1173120", {"1173120"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    model::VideoPage p = List({.Search = c.search});
    auto ids = Ids(p);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.ids);
    EXPECT_EQ(p.Total, static_cast<int>(c.ids.size()));
  }
  auto n = db().CountVideos(ctx());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 9);
}

// Users type without marks and in any case: the search ignores both, for
// precomposed and decomposed text alike, with "đ" matching "d", and it
// probes the folded captions' trigram index.
TEST_F(VietnameseSearchTest, IgnoresCaseAndMarks) {
  struct Item {
    const char* id;
    const char* caption;
  };
  const Item items[] = {
      {"1", "Mẹo hay mỗi ngày"},
      {"2", "Video cũ nhưng vẫn hot"},
      {"3", "ĐẸP QUÁ trời"},
      {"4", "Me\u0323o nho\u0309"},  // decomposed: marks as combining characters
      {"5", "Ưu đãi cuối tuần"},
      {"6", "meow meow"},
  };
  const TimePoint now = std::chrono::system_clock::now();
  int64_t ch = AddChannel("tiengviet");
  std::vector<VideoIn> in;
  int age = 0;
  for (const auto& it : items) {
    VideoIn v;
    v.TikTokID = it.id;
    v.URL = std::string("https://www.tiktok.com/@s/video/") + it.id;
    v.Caption = it.caption;
    v.PostedAt = now - std::chrono::hours(++age);
    in.push_back(v);
  }
  Store(ch, in);

  struct Case {
    std::string search;
    std::set<std::string> ids;
  };
  const Case cases[] = {
      {"MẸO", {"1", "4", "6"}},  // "meow" holds "meo"
      {"meo", {"1", "4", "6"}},
      {"mẹo hay", {"1"}},
      {"video cu", {"2"}},
      {"VIDEO CŨ", {"2"}},
      {"dep qua", {"3"}},
      {"đẹp", {"3"}},
      {"ĐÃI", {"5"}},
      {"d", {"2", "3", "5"}},  // "Video", "ĐẸP", "đãi"
      {"uu dai", {"5"}},
      {"ưu đãi", {"5"}},
      {"nho", {"4"}},
      {"nhỏ", {"4"}},
      {"meow", {"6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    model::VideoPage p = List({.Search = c.search});
    auto ids = Ids(p);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.ids);
    EXPECT_EQ(p.Total, static_cast<int>(c.ids.size()));
  }

  // Enough rows that a scan would cost more than the index.
  ASSERT_TRUE(db().pool().Exec(ctx(), "INSERT INTO videos (channel_id, tiktok_id, url, caption, posted_at) "
                                      "SELECT $1, 'bulk' || g, 'u', 'Nội dung số ' || g, now() "
                                      "FROM generate_series(1, 20000) g",
                               ch));
  // As autovacuum leaves it: the index's pending entries merged, statistics
  // taken.
  ASSERT_TRUE(db().pool().ExecScript(ctx(), "VACUUM ANALYZE videos, video_search"));
  model::VideoFilter f{.Search = "mẹo hay"};
  VideoListQuery q = BuildVideoListQuery(f);
  auto plan = db().pool().Exec(ctx(), Statement{"EXPLAIN " + q.count.sql, q.count.params});
  ASSERT_TRUE(plan) << plan.error().message;
  std::string text;
  for (auto r : *plan) text += r.Text(0) + "\n";
  EXPECT_NE(text.find("videos_caption_fold_idx"), std::string::npos) << text;
}

// A search alone is counted from the folded captions, a search with other
// conditions from the videos: both must count exactly the listed videos,
// also when the match is the exact video id.
TEST_F(SearchWithConditionsTest, TotalIsTheNumberOfMatchingVideos) {
  const TimePoint now = std::chrono::system_clock::now();
  const int64_t a = AddChannel("tim_a");
  const int64_t b = AddChannel("tim_b");
  auto video = [&](const char* id, const char* caption, int days_old) {
    VideoIn v;
    v.TikTokID = id;
    v.URL = std::string("https://www.tiktok.com/@s/video/") + id;
    v.Caption = caption;
    v.PostedAt = now - std::chrono::hours(24 * days_old + 1);
    return v;
  };
  Store(a, {video("a1", "Mẹo nấu ăn", 0), video("a2", "MẸO cũ", 10), video("a3", "Du lịch", 0)});
  Store(b, {video("b1", "mẹo hay", 0), video("7301", "Không liên quan", 0)});

  struct Case {
    const char* what;
    VideoFilter filter;
    std::set<std::string> ids;
  };
  const Case cases[] = {
      {"search alone", {.Search = "meo"}, {"a1", "a2", "b1"}},
      {"search in a channel", {.ChannelID = a, .Search = "meo"}, {"a1", "a2"}},
      {"search in recent days", {.Days = 3, .Search = "meo"}, {"a1", "b1"}},
      {"exact id alone", {.Search = "7301"}, {"7301"}},
      {"exact id in its channel", {.ChannelID = b, .Search = "7301"}, {"7301"}},
      {"exact id in another channel", {.ChannelID = a, .Search = "7301"}, {}},
      {"nothing matches", {.Search = "không có"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model::VideoPage p = List(c.filter);
    auto ids = Ids(p);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.ids);
    EXPECT_EQ(p.Total, static_cast<int>(c.ids.size()));
  }
}

TEST_F(VideoListEmptyTest, EmptyDatabaseGivesAnEmptyList) {
  for (const char* sort : {"posted", "velocity"}) {
    SCOPED_TRACE(sort);
    model::VideoPage p = List({.Sort = sort});
    EXPECT_EQ(p.Total, 0);
    EXPECT_TRUE(p.Items.empty());
  }
}

TEST_F(VideoStreamTest, StreamsEveryPageOfTheFilterInListOrderUpToTheLimit) {
  const TimePoint now = std::chrono::system_clock::now();
  int64_t big = AddChannel("stream_big");
  int64_t small = AddChannel("stream_small");
  // More than one cursor batch, counters that tie, captions to search.
  std::vector<VideoIn> many;
  for (int i = 0; i < 2300; ++i) {
    VideoIn v;
    v.TikTokID = std::to_string(800000 + i);
    v.URL = "https://www.tiktok.com/@stream_big/video/" + v.TikTokID;
    v.Caption = i % 5 == 0 ? "Mẹo nấu ăn " + std::to_string(i) : "khác";
    v.PostedAt = now - std::chrono::minutes(37 * i + 1);
    v.Views = i % 17;
    v.Likes = i % 11;
    many.push_back(v);
  }
  Store(big, many);
  std::vector<VideoIn> few;
  for (int i = 0; i < 4; ++i) {
    VideoIn v;
    v.TikTokID = std::to_string(900000 + i);
    v.URL = "https://www.tiktok.com/@stream_small/video/" + v.TikTokID;
    v.PostedAt = now - std::chrono::hours(i + 1);
    few.push_back(v);
  }
  Store(small, few);

  auto stream = [&](const VideoFilter& f, int64_t limit) {
    std::vector<std::string> ids;
    auto n = db().StreamVideos(ctx(), f, limit, [&](const Video& v) -> Result<void> {
      ids.push_back(v.TikTokID);
      return {};
    });
    EXPECT_TRUE(n) << n.error().message;
    if (n) {
      EXPECT_EQ(*n, static_cast<int64_t>(ids.size()));
    }
    return ids;
  };
  // The list itself, page after page.
  auto paged = [&](VideoFilter f) {
    std::vector<std::string> ids;
    f.PageSize = kMaxPageSize;
    for (f.Page = 1;; ++f.Page) {
      auto page = Ids(List(f));
      if (page.empty()) break;
      ids.insert(ids.end(), page.begin(), page.end());
    }
    return ids;
  };

  struct Case {
    const char* name;
    VideoFilter filter;
    size_t count;
  };
  const Case cases[] = {
      {"everything, newest first", {}, 2304},
      {"paging is ignored", {.Page = 3, .PageSize = 7}, 2304},
      {"one channel", {.ChannelID = small}, 4},
      {"posted within two days", {.Days = 2}, 82},
      {"search", {.Search = "meo nau"}, 460},
      {"by views", {.Sort = "views"}, 2304},
      {"by likes within a channel", {.ChannelID = big, .Sort = "likes"}, 2300},
      {"by like rate", {.Sort = "velocity"}, 2304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got = stream(c.filter, 100000);
    EXPECT_EQ(got.size(), c.count);
    EXPECT_EQ(got, paged(c.filter));
  }

  // The limit caps the rows, from the top of the list.
  const std::vector<std::string> all = stream({.Sort = "views"}, 100000);
  for (int64_t limit : {1, 999, 1000, 1001, 2303}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(stream({.Sort = "views"}, limit), std::vector<std::string>(all.begin(), all.begin() + limit));
  }
  EXPECT_TRUE(stream({}, 0).empty());

  // A failing sink ends the stream with its error; the connection goes
  // back usable.
  int calls = 0;
  auto n = db().StreamVideos(ctx(), {}, 100000, [&](const Video&) -> Result<void> {
    if (++calls == 1500) return Fail("ổ đĩa đầy");
    return {};
  });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "ổ đĩa đầy");
  EXPECT_EQ(calls, 1500);
  EXPECT_EQ(stream({.ChannelID = small}, 10).size(), 4u);
}

}  // namespace
}  // namespace velmora::db
