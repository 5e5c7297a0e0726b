// Storing listings: latest counters per video, the snapshot series, the
// videos that drop out of a listing, and single-video reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/video_projection.h"
#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;
using model::VideoIn;

const TimePoint kT0 = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h;

class VideoStoreTest : public velmora::testing::DatabaseTest {
 protected:
  // A channel of its own for each test, so tests sharing the suite's
  // database never see each other's videos.
  int64_t NewChannel() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto added = db().AddChannel(ctx(), "ch_" + std::string(info->name()) + "_" + std::to_string(++channels_), "");
    EXPECT_TRUE(added) << added.error().message;
    return added ? added->id : 0;
  }

  // Ids unique across the tests of the suite (they share one database).
  static std::string NewID() {
    static int64_t next = 0;
    return std::to_string(7000000000000000000LL + ++next);
  }

  struct Stored {
    int64_t channel_id;
    std::string url, caption, thumb_url, status;
    TimePoint posted_at, first_seen_at, last_seen_at;
    int duration, missing_scans;
    int64_t views, likes, comments, shares, saves;
  };
  Stored Read(const std::string& tiktok_id) {
    auto r = db().pool().Exec(ctx(),
                              "SELECT channel_id, url, caption, thumb_url, status, posted_at, first_seen_at, "
                              "last_seen_at, duration, missing_scans, views, likes, comments, shares, saves "
                              "FROM videos WHERE tiktok_id = $1",
                              tiktok_id);
    EXPECT_TRUE(r && r->size() == 1) << tiktok_id;
    if (!r || r->size() != 1) return {};
    Row x = r->row(0);
    return Stored{x.Int64(0), x.Text(1),  x.Text(2),  x.Text(3),  x.Text(4),  x.Time(5),  x.Time(6), x.Time(7),
                  x.Int32(8), x.Int32(9), x.Int64(10), x.Int64(11), x.Int64(12), x.Int64(13), x.Int64(14)};
  }

  struct Snap {
    TimePoint at;
    int64_t views, likes;
    bool operator==(const Snap&) const = default;
  };
  std::vector<Snap> Snapshots(const std::string& tiktok_id) {
    auto r = db().pool().Exec(ctx(),
                              "SELECT s.scanned_at, s.views, s.likes FROM video_stats s "
                              "JOIN videos v ON v.id = s.video_id WHERE v.tiktok_id = $1 ORDER BY s.scanned_at, s.id",
                              tiktok_id);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<Snap> out;
    if (r) {
      for (auto row : *r) out.push_back({row.Time(0), row.Int64(1), row.Int64(2)});
    }
    return out;
  }

  int Upsert(int64_t channel, const std::vector<VideoIn>& videos, TimePoint t) {
    auto n = db().UpsertVideos(ctx(), channel, videos, t);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : -1;
  }

 private:
  int channels_ = 0;
};

VideoIn Video(const std::string& id, int64_t views = 100, int64_t likes = 10) {
  VideoIn v;
  v.TikTokID = id;
  v.URL = "https://www.tiktok.com/@x/video/" + id;
  v.Caption = "caption " + id;
  v.PostedAt = kT0 - 48h;
  v.Duration = 20;
  v.ThumbURL = "https://p16.example/" + id + ".jpg";
  v.Views = views;
  v.Likes = likes;
  v.Comments = 3;
  v.Shares = 2;
  v.Saves = 1;
  return v;
}

TEST_F(VideoStoreTest, EmptyListingReturnsZeroWithoutTouchingTheDatabase) {
  // A cancelled context fails every statement, so success proves that
  // nothing was sent.
  auto [cancelled, cancel] = ctx().WithCancel();
  cancel();
  auto n = db().UpsertVideos(cancelled, NewChannel(), {}, kT0);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 0);
}

TEST_F(VideoStoreTest, SnapshotOnlyWhenCountersMoveOrAfterTwentyThreeHours) {
  struct Case {
    const char* name;
    std::chrono::minutes later;
    int64_t second_views;
    int64_t second_likes;
    size_t snapshots;
  };
  const Case cases[] = {
      {"identical ten minutes later", 10min, 100, 10, 1},
      {"views changed", 10min, 101, 10, 2},
      {"likes changed", 10min, 100, 11, 2},
      {"identical 22 hours later", 22h, 100, 10, 1},
      {"identical 24 hours later", 24h, 100, 10, 2},
  };
  int64_t ch = NewChannel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = NewID();
    EXPECT_EQ(Upsert(ch, {Video(id)}, kT0), 1);
    EXPECT_EQ(Upsert(ch, {Video(id, c.second_views, c.second_likes)}, kT0 + c.later), 0);
    auto snaps = Snapshots(id);
    ASSERT_EQ(snaps.size(), c.snapshots);
    EXPECT_EQ(snaps.front(), (Snap{kT0, 100, 10}));
    if (c.snapshots == 2) {
      EXPECT_EQ(snaps.back(), (Snap{kT0 + c.later, c.second_views, c.second_likes}));
    }
    Stored s = Read(id);
    EXPECT_EQ(s.views, c.second_views);
    EXPECT_EQ(s.likes, c.second_likes);
    EXPECT_EQ(s.first_seen_at, kT0);
    EXPECT_EQ(s.last_seen_at, kT0 + c.later);
  }
}

TEST_F(VideoStoreTest, OlderScanKeepsNewerCountersAndAddsItsSnapshot) {
  int64_t ch = NewChannel();
  std::string id = NewID();
  ASSERT_EQ(Upsert(ch, {Video(id, 5000, 500)}, kT0), 1);
  VideoIn old = Video(id, 40, 4);
  old.Caption = "older caption";
  EXPECT_EQ(Upsert(ch, {old}, kT0 - 30h), 0);

  Stored s = Read(id);
  EXPECT_EQ(s.views, 5000);
  EXPECT_EQ(s.likes, 500);
  EXPECT_EQ(s.first_seen_at, kT0 - 30h);
  EXPECT_EQ(s.last_seen_at, kT0);
  EXPECT_EQ(s.caption, "older caption");  // text is not tied to the scan time
  EXPECT_EQ(Snapshots(id), (std::vector<Snap>{{kT0 - 30h, 40, 4}, {kT0, 5000, 500}}));
}

TEST_F(VideoStoreTest, NewestScanTimeWinsWhateverTheOrderOfArrival) {
  struct Scan {
    std::chrono::minutes at;
    int64_t views;
  };
  struct Case {
    const char* name;
    std::vector<Scan> scans;
    int64_t views;
    std::chrono::minutes first, last;
  };
  const Case cases[] = {
      {"in order", {{0min, 10}, {30min, 20}, {60min, 30}}, 30, 0min, 60min},
      {"newest first", {{60min, 30}, {30min, 20}, {0min, 10}}, 30, 0min, 60min},
      {"newest in the middle", {{30min, 20}, {90min, 90}, {60min, 30}}, 90, 30min, 90min},
      {"same time twice: the later call wins", {{30min, 20}, {30min, 25}}, 25, 30min, 30min},
  };
  int64_t ch = NewChannel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = NewID();
    for (const auto& scan : c.scans) Upsert(ch, {Video(id, scan.views)}, kT0 + scan.at);
    Stored s = Read(id);
    EXPECT_EQ(s.views, c.views);
    EXPECT_EQ(s.first_seen_at, kT0 + c.first);
    EXPECT_EQ(s.last_seen_at, kT0 + c.last);
  }
}

TEST_F(VideoStoreTest, EmptyTextAndZeroDurationKeepStoredValues) {
  int64_t ch = NewChannel();
  std::string id = NewID();
  VideoIn first = Video(id);
  ASSERT_EQ(Upsert(ch, {first}, kT0), 1);

  VideoIn blank = Video(id);
  blank.Caption = "";
  blank.ThumbURL = "";
  blank.Duration = 0;
  blank.URL = "https://elsewhere.example/" + id;
  blank.PostedAt = kT0 - 1h;
  Upsert(ch, {blank}, kT0 + 1h);
  Stored s = Read(id);
  EXPECT_EQ(s.caption, first.Caption);
  EXPECT_EQ(s.thumb_url, first.ThumbURL);
  EXPECT_EQ(s.duration, 20);
  EXPECT_EQ(s.url, first.URL);  // URL and posting time are never rewritten
  EXPECT_EQ(s.posted_at, first.PostedAt);

  VideoIn fresh = Video(id);
  fresh.Caption = "mới";
  fresh.ThumbURL = "https://p16.example/new.jpg";
  fresh.Duration = 45;
  Upsert(ch, {fresh}, kT0 + 2h);
  s = Read(id);
  EXPECT_EQ(s.caption, "mới");
  EXPECT_EQ(s.thumb_url, "https://p16.example/new.jpg");
  EXPECT_EQ(s.duration, 45);
}

// The search reads caption_fold: whatever writes the caption, a listing or
// any other statement, the folded text must follow.
constexpr const char* kCaptionAndFold =
    "SELECT v.caption, s.caption_fold FROM videos v JOIN video_search s ON s.video_id = v.id "
    "WHERE v.tiktok_id = $1";

TEST_F(VideoStoreTest, FoldedCaptionFollowsEveryWriteOfTheCaption) {
  int64_t ch = NewChannel();
  const std::string id = NewID();
  auto listing = [&](const std::string& caption, TimePoint t) {
    VideoIn v = Video(id);
    v.Caption = caption;
    Upsert(ch, {v}, t);
  };
  auto sql = [&](const std::string& statement) {
    auto r = db().pool().Exec(ctx(), statement, id);
    ASSERT_TRUE(r) << r.error().message;
  };
  struct Step {
    const char* what;
    std::function<void()> write;
    const char* caption;
    const char* fold;
  };
  const Step steps[] = {
      {"first listing", [&] { listing("Mẹo HAY Đà Lạt", kT0); }, "Mẹo HAY Đà Lạt", "meo hay da lat"},
      {"same caption", [&] { listing("Mẹo HAY Đà Lạt", kT0 + 1h); }, "Mẹo HAY Đà Lạt", "meo hay da lat"},
      {"new caption", [&] { listing("Ăn VẶT phố cổ", kT0 + 2h); }, "Ăn VẶT phố cổ", "an vat pho co"},
      {"empty caption keeps it", [&] { listing("", kT0 + 3h); }, "Ăn VẶT phố cổ", "an vat pho co"},
      {"caption of an older scan", [&] { listing("Bản cũ", kT0 - 1h); }, "Bản cũ", "ban cu"},
      {"caption updated elsewhere", [&] { sql("UPDATE videos SET caption = 'Đồ UỐNG' WHERE tiktok_id = $1"); },
       "Đồ UỐNG", "do uong"},
      {"other columns only", [&] { sql("UPDATE videos SET hook_text = 'móc' WHERE tiktok_id = $1"); }, "Đồ UỐNG",
       "do uong"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    auto r = db().pool().Exec(ctx(), kCaptionAndFold, id);
    ASSERT_TRUE(r && r->size() == 1);
    EXPECT_EQ(r->Text(0, 0), step.caption);
    EXPECT_EQ(r->Text(0, 1), step.fold);
  }

  // A row inserted by a plain statement is folded as well.
  const std::string other = NewID();
  auto inserted = db().pool().Exec(ctx(),
                                   "INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at) "
                                   "VALUES ($1, $2, '', 'Cà PHÊ sữa', now()) RETURNING id",
                                   other, ch);
  ASSERT_TRUE(inserted) << inserted.error().message;
  auto folded = db().pool().Exec(ctx(), kCaptionAndFold, other);
  ASSERT_TRUE(folded && folded->size() == 1);
  EXPECT_EQ(folded->Text(0, 1), "ca phe sua");

  // A deleted video takes its folded caption along.
  ASSERT_TRUE(db().pool().Exec(ctx(), "DELETE FROM videos WHERE tiktok_id = $1", other));
  auto left = db().pool().Exec(ctx(), "SELECT count(*) FROM video_search WHERE video_id = $1", inserted->Int64(0, 0));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Int64(0, 0), 0);
}

TEST_F(VideoStoreTest, VideoListedByASecondChannelKeepsItsFirstChannel) {
  int64_t first = NewChannel();
  int64_t second = NewChannel();
  std::string id = NewID();
  ASSERT_EQ(Upsert(first, {Video(id, 1)}, kT0), 1);
  EXPECT_EQ(Upsert(second, {Video(id, 2)}, kT0 + 1h), 0);
  Stored s = Read(id);
  EXPECT_EQ(s.channel_id, first);
  EXPECT_EQ(s.views, 2);
}

TEST_F(VideoStoreTest, DuplicateIdInOneListingEndsLikeStoringThemInTurn) {
  int64_t ch = NewChannel();
  std::string a = NewID(), b = NewID();
  VideoIn a1 = Video(a, 10, 1);
  a1.Caption = "có chữ";
  VideoIn a2 = Video(a, 20, 2);
  a2.Caption = "";
  a2.Duration = 0;
  a2.URL = "https://other.example/" + a;
  EXPECT_EQ(Upsert(ch, {a1, Video(b), a2}, kT0), 2);

  Stored s = Read(a);
  EXPECT_EQ(s.views, 20);
  EXPECT_EQ(s.likes, 2);
  EXPECT_EQ(s.caption, "có chữ");
  EXPECT_EQ(s.duration, 20);
  EXPECT_EQ(s.url, a1.URL);
  // One row per id, one snapshot of its final state.
  EXPECT_EQ(Snapshots(a), (std::vector<Snap>{{kT0, 20, 2}}));
  EXPECT_EQ(Snapshots(b).size(), 1u);
}

// A listing that does not tell a counter (TikTok sent no statistics, or
// only some) leaves the stored counter at its last known value, and the
// snapshot records only what was told: no snapshot when nothing was, and
// none when every told counter matches a recent one.
TEST_F(VideoStoreTest, UnknownCountersKeepTheirLastValueAndNoSnapshotInventsOne) {
  using C = std::optional<int64_t>;
  struct Case {
    const char* name;
    C views, likes, comments, shares, saves;
    std::vector<std::string> snapshots;  // views/likes/comments/shares/saves after the second scan
    int64_t views_after, likes_after;
  };
  const std::string first = "5000000/1000/30/20/10";
  const Case cases[] = {
      {"no statistics", {}, {}, {}, {}, {}, {first}, 5000000, 1000},
      {"views missing, likes moved", {}, 1001, 30, 20, 10, {first, "-/1001/30/20/10"}, 5000000, 1001},
      {"views missing, the rest unchanged", {}, 1000, 30, 20, 10, {first}, 5000000, 1000},
      {"only views told, moved", 5000100, {}, {}, {}, {}, {first, "5000100/-/-/-/-"}, 5000100, 1000},
      {"all told, unchanged", 5000000, 1000, 30, 20, 10, {first}, 5000000, 1000},
  };
  int64_t ch = NewChannel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = NewID();
    VideoIn v = Video(id, 5000000, 1000);
    v.Comments = 30;
    v.Shares = 20;
    v.Saves = 10;
    EXPECT_EQ(Upsert(ch, {v}, kT0), 1);
    v.Views = c.views;
    v.Likes = c.likes;
    v.Comments = c.comments;
    v.Shares = c.shares;
    v.Saves = c.saves;
    EXPECT_EQ(Upsert(ch, {v}, kT0 + 1h), 0);
    Stored s = Read(id);
    EXPECT_EQ(s.views, c.views_after);
    EXPECT_EQ(s.likes, c.likes_after);
    EXPECT_EQ(s.comments, 30);
    EXPECT_EQ(s.saves, 10);
    EXPECT_EQ(s.last_seen_at, kT0 + 1h);
    EXPECT_EQ(Texts("SELECT concat_ws('/', coalesce(s.views::text, '-'), coalesce(s.likes::text, '-'), "
                    "coalesce(s.comments::text, '-'), coalesce(s.shares::text, '-'), coalesce(s.saves::text, '-')) "
                    "FROM video_stats s JOIN videos v ON v.id = s.video_id WHERE v.tiktok_id = $1 "
                    "ORDER BY s.scanned_at",
                    id),
              c.snapshots);
  }
}

// A video first listed without statistics has no value to keep: it gets
// no snapshot, and its counters wait, marked unknown, for a listing that
// tells them; then each told counter is stored and loses its mark.
TEST_F(VideoStoreTest, NewVideoWithoutStatisticsWaitsForThem) {
  int64_t ch = NewChannel();
  std::string id = NewID();
  VideoIn v = Video(id);
  v.Views.reset();
  v.Likes.reset();
  v.Comments.reset();
  v.Shares.reset();
  v.Saves.reset();
  EXPECT_EQ(Upsert(ch, {v}, kT0), 1);
  EXPECT_TRUE(Snapshots(id).empty());
  auto unknown = [&] { return Texts("SELECT counters_unknown FROM videos WHERE tiktok_id = $1", id); };
  EXPECT_EQ(unknown(), std::vector<std::string>{"31"});

  v.Views = 40;
  EXPECT_EQ(Upsert(ch, {v}, kT0 + 1h), 0);
  EXPECT_EQ(Read(id).views, 40);
  EXPECT_EQ(unknown(), std::vector<std::string>{"30"});
  EXPECT_EQ(Texts("SELECT concat_ws('/', s.views, coalesce(s.likes::text, '-')) FROM video_stats s "
                  "JOIN videos v ON v.id = s.video_id WHERE v.tiktok_id = $1",
                  id),
            std::vector<std::string>{"40/-"});

  // A duplicate in one listing keeps the last value told of each counter.
  VideoIn a = Video(id, 50, 5), b = Video(id, 0, 6);
  b.Views.reset();
  EXPECT_EQ(Upsert(ch, {a, b}, kT0 + 2h), 0);
  Stored s = Read(id);
  EXPECT_EQ(s.views, 50);
  EXPECT_EQ(s.likes, 6);
  EXPECT_EQ(unknown(), std::vector<std::string>{"0"});
}

TEST_F(VideoStoreTest, KeepsLargeCountersAndOddTextExactly) {
  int64_t ch = NewChannel();
  std::string id = NewID();
  VideoIn v = Video(id);
  v.Views = std::numeric_limits<int64_t>::max();
  v.Likes = 9007199254740993LL;  // 2^53 + 1: not representable as a double
  v.Comments = 0;
  v.Caption = std::string("It's \"50%\" off_now \\ \xF0\x9F\x94\xA5 ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t ") + '\0' + "end";
  v.ThumbURL = "bad \xFF byte";
  ASSERT_EQ(Upsert(ch, {v}, kT0), 1);
  Stored s = Read(id);
  EXPECT_EQ(s.views, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.likes, 9007199254740993LL);
  EXPECT_EQ(s.caption, "It's \"50%\" off_now \\ \xF0\x9F\x94\xA5 ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t end");
  EXPECT_EQ(s.thumb_url, "bad \xEF\xBF\xBD byte");  // U+FFFD in place of the stray byte
  EXPECT_EQ(Snapshots(id), (std::vector<Snap>{{kT0, std::numeric_limits<int64_t>::max(), 9007199254740993LL}}));
}

TEST_F(VideoStoreTest, LargeListingCountsOnlyNewVideos) {
  int64_t ch = NewChannel();
  std::vector<VideoIn> listing;
  for (int i = 0; i < 1500; ++i) listing.push_back(Video(NewID(), i));
  EXPECT_EQ(Upsert(ch, listing, kT0), 1500);
  listing.push_back(Video(NewID()));
  EXPECT_EQ(Upsert(ch, listing, kT0 + 1h), 1);
  auto n = db().pool().Exec(ctx(), "SELECT count(*) FROM video_stats s JOIN videos v ON v.id = s.video_id "
                                   "WHERE v.channel_id = $1",
                            ch);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Int64(0, 0), 1501);  // unchanged counters within 23 h: no second snapshot
}

TEST_F(VideoStoreTest, ThreeMissedListingsRemoveAVideoAndTheNextListingRestoresIt) {
  int64_t ch = NewChannel();
  std::string kept = NewID(), dropped = NewID();
  ASSERT_EQ(Upsert(ch, {Video(kept), Video(dropped)}, kT0), 2);
  const TimePoint since = kT0 - 48h;  // both were posted then

  struct Want {
    int missing;
    const char* status;
  };
  const Want after[] = {{1, "active"}, {2, "active"}, {3, "removed"}};
  for (int scan = 0; scan < 3; ++scan) {
    SCOPED_TRACE("listing " + std::to_string(scan + 1));
    Upsert(ch, {Video(kept)}, kT0 + (scan + 1) * 30min);
    auto changed = db().MarkMissingVideos(ctx(), ch, {kept}, since);
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(*changed, 1);
    Stored s = Read(dropped);
    EXPECT_EQ(s.missing_scans, after[scan].missing);
    EXPECT_EQ(s.status, after[scan].status);
  }
  // Removed videos are no longer counted.
  auto changed = db().MarkMissingVideos(ctx(), ch, {kept}, since);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 0);
  EXPECT_EQ(Read(dropped).missing_scans, 3);

  Upsert(ch, {Video(kept), Video(dropped)}, kT0 + 3h);
  Stored s = Read(dropped);
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.missing_scans, 0);
  EXPECT_EQ(Read(kept).missing_scans, 0);
}

TEST_F(VideoStoreTest, MissingCountsOnlyActiveVideosOfTheChannelInsideTheWindow) {
  int64_t ch = NewChannel();
  int64_t other = NewChannel();
  auto posted = [](std::string id, std::chrono::hours ago) {
    VideoIn v = Video(std::move(id));
    v.PostedAt = kT0 - ago;
    return v;
  };
  std::string listed = NewID(), recent = NewID(), at_edge = NewID(), old = NewID(), elsewhere = NewID();
  Upsert(ch, {posted(listed, 1h), posted(recent, 2h), posted(at_edge, 5h), posted(old, 500h)}, kT0);
  Upsert(other, {posted(elsewhere, 2h)}, kT0);

  // The listing covered videos posted at or after its oldest entry.
  auto changed = db().MarkMissingVideos(ctx(), ch, {listed}, kT0 - 5h);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(Read(listed).missing_scans, 0);
  EXPECT_EQ(Read(recent).missing_scans, 1);
  EXPECT_EQ(Read(at_edge).missing_scans, 1);
  EXPECT_EQ(Read(old).missing_scans, 0);
  EXPECT_EQ(Read(elsewhere).missing_scans, 0);
}

TEST_F(VideoStoreTest, GetVideoReadsTheProjectionAndUnknownIdsAreNoRows) {
  int64_t ch = NewChannel();
  std::string id = NewID();
  VideoIn in = Video(id, 1234, 56);
  in.PostedAt = kT0 - 2h;
  Upsert(ch, {in}, kT0);
  auto row = db().pool().Exec(ctx(), "SELECT id FROM videos WHERE tiktok_id = $1", id);
  ASSERT_TRUE(row);
  int64_t vid = row->Int64(0, 0);

  auto v = db().GetVideo(ctx(), vid);
  ASSERT_TRUE(v) << v.error().message;
  auto channel = db().GetChannel(ctx(), ch);
  ASSERT_TRUE(channel);
  EXPECT_EQ(v->ID, vid);
  EXPECT_EQ(v->TikTokID, id);
  EXPECT_EQ(v->ChannelID, ch);
  EXPECT_EQ(v->ChannelHandle, channel->Handle);
  EXPECT_EQ(v->URL, in.URL);
  EXPECT_EQ(v->Caption, in.Caption);
  EXPECT_EQ(v->PostedAt, in.PostedAt);
  EXPECT_EQ(v->Duration, 20);
  EXPECT_EQ(v->ThumbURL, in.ThumbURL);
  EXPECT_EQ(v->FirstSeenAt, kT0);
  EXPECT_EQ(v->LastSeenAt, kT0);
  EXPECT_EQ(v->Status, "active");
  EXPECT_EQ(v->Views, 1234);
  EXPECT_EQ(v->Likes, 56);
  EXPECT_EQ(v->Comments, 3);
  EXPECT_EQ(v->Shares, 2);
  EXPECT_EQ(v->Saves, 1);
  EXPECT_EQ(v->VelocityKind, "since_post");
  EXPECT_DOUBLE_EQ(v->LikeVelocity, 28);  // 56 likes over 2 hours
  EXPECT_EQ(v->HookStatus, "none");
  EXPECT_FALSE(v->HookAt.has_value());

  auto missing = db().GetVideo(ctx(), vid + 1000000);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNoRows(missing.error())) << missing.error().message;
}

// A listing travels in one batch with planner settings for its own
// transaction; they must end with it, or every later statement on that
// pooled connection would run under them.
TEST_F(VideoStoreTest, ListingLeavesTheConnectionsSettingsAsTheyWere) {
  auto own = DB::Connect(ctx(), database_url());
  ASSERT_TRUE(own) << own.error().message;
  DB& db = **own;
  const std::string settings =
      "SELECT current_setting('enable_seqscan') || ' ' || current_setting('jit') || ' ' || "
      "current_setting('plan_cache_mode') || ' ' || COALESCE(current_setting('velmora.search_rows', true), '')";
  auto before = db.pool().Exec(ctx(), settings);
  ASSERT_TRUE(before) << before.error().message;
  auto n = db.UpsertVideos(ctx(), NewChannel(), {Video(NewID()), Video(NewID())}, kT0);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2);
  auto after = db.pool().Exec(ctx(), settings);
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(db.pool().stats().open, 1);  // the one connection the listing used
  EXPECT_EQ(after->Text(0, 0), before->Text(0, 0));

  // A video a later statement of the same connection inserts is folded by
  // the trigger again.
  auto plain = db.pool().Exec(ctx(),
                              "INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at) "
                              "VALUES ($1, $2, '', 'Bánh MÌ', now()) RETURNING id",
                              NewID(), NewChannel());
  ASSERT_TRUE(plain) << plain.error().message;
  auto folded = db.pool().Exec(ctx(), "SELECT caption_fold FROM video_search WHERE video_id = $1", plain->Int64(0, 0));
  ASSERT_TRUE(folded) << folded.error().message;
  ASSERT_EQ(folded->size(), 1);
  EXPECT_EQ(folded->Text(0, 0), "banh mi");
}

// The listing is the second statement of its batch: its error, not the
// first statement's success, is what the caller gets, and nothing of the
// listing stays.
TEST_F(VideoStoreTest, FailedListingReportsTheServersErrorAndStoresNothing) {
  const std::string id = NewID();
  auto n = db().UpsertVideos(ctx(), 999999999, {Video(id)}, kT0);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().sqlstate, "23503") << n.error().message;  // no such channel
  auto stored = db().pool().Exec(ctx(), "SELECT count(*) FROM videos WHERE tiktok_id = $1", id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->Int64(0, 0), 0);
}

class VideoCountTest : public VideoStoreTest {};

TEST_F(VideoCountTest, CountsEveryStoredVideo) {
  auto n = db().CountVideos(ctx());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 0);
  int64_t ch = NewChannel();
  Upsert(ch, {Video(NewID()), Video(NewID()), Video(NewID())}, kT0);
  ASSERT_TRUE(db().pool().Exec(ctx(), "UPDATE videos SET status = 'removed' WHERE id = (SELECT min(id) FROM videos)"));
  n = db().CountVideos(ctx());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
}

class SnapshotPruneTest : public VideoStoreTest {};

TEST_F(SnapshotPruneTest, PruneDeletesOnlySnapshotsOlderThanTheCutoff) {
  int64_t ch = NewChannel();
  std::string id = NewID();
  const TimePoint now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (auto age : {70 * 24h, 63 * 24h, 61 * 24h, 1h}) Upsert(ch, {Video(id, age.count())}, now - age);
  ASSERT_EQ(Snapshots(id).size(), 4u);
  auto pruned = db().PruneSnapshots(ctx(), 62);
  ASSERT_TRUE(pruned) << pruned.error().message;
  EXPECT_EQ(*pruned, 2);
  auto left = Snapshots(id);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].at, now - 61 * 24h);
  EXPECT_EQ(Read(id).views, 1);  // the video itself stays
}

// The folded captions and the velocity order hold exactly one row per
// video: however videos go, their rows go with them, and the search and
// the velocity sort count and list only what is left. A suite of its own,
// since one of the ways is truncating the videos.
class DerivedRowsTest : public velmora::testing::DatabaseTest {
 protected:
  // Rows of either table without their video, and videos missing a row.
  static std::vector<std::string> Mismatches() {
    return Texts(
        "SELECT 'search orphan ' || s.video_id FROM video_search s "
        "WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = s.video_id) "
        "UNION ALL SELECT 'order orphan ' || o.video_id FROM video_velocity_order o "
        "WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = o.video_id) "
        "UNION ALL SELECT 'no search row ' || v.tiktok_id FROM videos v "
        "WHERE NOT EXISTS (SELECT 1 FROM video_search s WHERE s.video_id = v.id) "
        "UNION ALL SELECT 'no order row ' || v.tiktok_id FROM videos v "
        "WHERE NOT EXISTS (SELECT 1 FROM video_velocity_order o WHERE o.video_id = v.id)");
  }

  // The ids the list shows for a filter, and its total.
  static std::pair<std::vector<std::string>, int> Listed(const std::string& sort, const std::string& search) {
    model::VideoFilter f;
    f.Sort = sort;
    f.Search = search;
    f.PageSize = 100;
    auto page = db().ListVideos(ctx(), f);
    EXPECT_TRUE(page) << page.error().message;
    std::vector<std::string> ids;
    if (!page) return {ids, -1};
    for (const auto& v : page->Items) ids.push_back(v.TikTokID);
    std::sort(ids.begin(), ids.end());
    return {ids, page->Total};
  }
};

TEST_F(DerivedRowsTest, FollowEveryWayVideosAreRemoved) {
  const TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
  int64_t keep = 0, other = 0;
  // The channels and their listings; stored again after the truncation.
  auto store = [&] {
    auto a = db().AddChannel(ctx(), "derived_keep", "");
    auto b = db().AddChannel(ctx(), "derived_other", "");
    ASSERT_TRUE(a && b);
    keep = a->id;
    other = b->id;
    std::vector<VideoIn> kept, gone;
    for (const char* id : {"k1", "k2", "k3", "k4"}) kept.push_back(Video(id, 1000, 300));
    for (const char* id : {"o1", "o2"}) gone.push_back(Video(id, 1000, 900));
    for (auto* list : {&kept, &gone}) {
      for (auto& v : *list) {
        v.Caption = "Mẹo nấu ăn " + v.TikTokID;
        v.PostedAt = t - 2h;
      }
    }
    ASSERT_TRUE(db().UpsertVideos(ctx(), keep, kept, t));
    ASSERT_TRUE(db().UpsertVideos(ctx(), other, gone, t));
  };
  auto sql = [](const char* statement) {
    return [statement] {
      auto r = db().pool().Exec(ctx(), statement);
      ASSERT_TRUE(r) << r.error().message;
    };
  };
  using Ids = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void()> run;
    Ids left;
  };
  const Step steps[] = {
      {"stored", store, {"k1", "k2", "k3", "k4", "o1", "o2"}},
      {"one video deleted", sql("DELETE FROM videos WHERE tiktok_id = 'k1'"), {"k2", "k3", "k4", "o1", "o2"}},
      {"several videos in one statement", sql("DELETE FROM videos WHERE tiktok_id IN ('k2', 'k3')"),
       {"k4", "o1", "o2"}},
      {"channel deleted", [&] { ASSERT_TRUE(db().DeleteChannel(ctx(), other)); }, {"k4"}},
      {"videos truncated", sql("TRUNCATE channels, videos RESTART IDENTITY CASCADE"), {}},
      // Restarted ids meet no rows left from the videos that had them.
      {"stored again under the same ids", store, {"k1", "k2", "k3", "k4", "o1", "o2"}},
      {"all deleted", sql("DELETE FROM videos"), {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(Mismatches(), Ids{});
    const int n = static_cast<int>(step.left.size());
    EXPECT_EQ(Listed("velocity", ""), std::make_pair(step.left, n));
    EXPECT_EQ(Listed("posted", "meo nau"), std::make_pair(step.left, n));
  }
}

// A video's snapshots go with it too, whichever way it goes: stored again
// under restarted ids, a video must start without the snapshots of the
// one that had its id before.
TEST_F(DerivedRowsTest, SnapshotsGoWithTheirVideos) {
  const TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
  int64_t other = 0;
  auto store = [&] {
    auto a = db().AddChannel(ctx(), "snap_keep", "");
    auto b = db().AddChannel(ctx(), "snap_other", "");
    ASSERT_TRUE(a && b);
    other = b->id;
    for (int scan = 0; scan < 2; ++scan) {
      std::vector<VideoIn> kept, gone;
      for (const char* id : {"k1", "k2", "k3", "k4"}) kept.push_back(Video(id, 1000 + scan, 300));
      for (const char* id : {"o1", "o2"}) gone.push_back(Video(id, 1000 + scan, 900));
      ASSERT_TRUE(db().UpsertVideos(ctx(), a->id, kept, t + scan * 1h));
      ASSERT_TRUE(db().UpsertVideos(ctx(), b->id, gone, t + scan * 1h));
    }
  };
  auto sql = [](const char* statement) {
    return [statement] {
      auto r = db().pool().Exec(ctx(), statement);
      ASSERT_TRUE(r) << r.error().message;
    };
  };
  // Snapshots per video, and snapshots without a video.
  auto counts = [] {
    auto rows = db().pool().Exec(
        ctx(),
        "SELECT COALESCE(string_agg(v.tiktok_id || '=' || n, ',' ORDER BY v.tiktok_id), '') || "
        "       '; orphans ' || (SELECT count(*) FROM video_stats s "
        "                        WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = s.video_id)) "
        "FROM videos v CROSS JOIN LATERAL (SELECT count(*) AS n FROM video_stats s WHERE s.video_id = v.id) c");
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? rows->Text(0, 0) : std::string();
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* want;
  };
  const Step steps[] = {
      {"stored twice", store, "k1=2,k2=2,k3=2,k4=2,o1=2,o2=2; orphans 0"},
      {"one video deleted", sql("DELETE FROM videos WHERE tiktok_id = 'k1'"), "k2=2,k3=2,k4=2,o1=2,o2=2; orphans 0"},
      {"several videos in one statement", sql("DELETE FROM videos WHERE tiktok_id IN ('k2', 'k3')"),
       "k4=2,o1=2,o2=2; orphans 0"},
      {"channel deleted", [&] { ASSERT_TRUE(db().DeleteChannel(ctx(), other)); }, "k4=2; orphans 0"},
      {"videos truncated", sql("TRUNCATE channels, videos RESTART IDENTITY CASCADE"), "; orphans 0"},
      {"stored again under the same ids", store, "k1=2,k2=2,k3=2,k4=2,o1=2,o2=2; orphans 0"},
      {"all deleted", sql("DELETE FROM videos"), "; orphans 0"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(counts(), step.want);
  }
}

}  // namespace
}  // namespace velmora::db
