// The hook queue, hook results, their listing and statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db/hook_fixture.h"
#include "support/helpers.h"

namespace velmora::db {
namespace {

using model::HookFilter;
using velmora::testing::IDs;

class HookStoreTest : public testing::StoreTest {
 protected:
  struct HookState {
    std::string status;
    int tries = 0;
    bool operator==(const HookState&) const = default;
  };

  HookState StateOf(int64_t video) {
    auto r = Sql("SELECT hook_status, hook_tries FROM videos WHERE id = $1", video);
    if (r.empty()) return {};
    return {r.Text(0, 0), r.Int32(0, 1)};
  }

  std::optional<int64_t> Next() {
    auto next = db().NextPendingHook(ctx());
    EXPECT_TRUE(next) << next.error().message;
    if (!next || !*next) return std::nullopt;
    return (*next)->ID;
  }
};

TEST_F(HookStoreTest, EnqueueAutomaticOnlyFromNoneOrFailBelowTwoTriesForcedAlways) {
  struct Case {
    const char* name;
    HookState before;
    bool force;
    HookState want;
  };
  const Case cases[] = {
      {"never asked", {"none", 0}, false, {"pending", 0}},
      {"failed once", {"fail", 1}, false, {"pending", 1}},
      {"failed twice stays", {"fail", 2}, false, {"fail", 2}},
      {"found stays", {"ok", 1}, false, {"ok", 1}},
      {"music stays", {"music", 1}, false, {"music", 1}},
      {"queued stays", {"pending", 1}, false, {"pending", 1}},
      {"running stays", {"running", 0}, false, {"running", 0}},
      {"forced after a result", {"ok", 1}, true, {"pending", 0}},
      {"forced after two failures", {"fail", 2}, true, {"pending", 0}},
      {"forced while running", {"running", 1}, true, {"pending", 0}},
      {"forced never asked", {"none", 0}, true, {"pending", 0}},
  };
  int64_t ch = Channel("enqueue");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t v = Video(ch, {.hook_status = c.before.status, .hook_tries = c.before.tries});
    auto done = db().EnqueueHook(ctx(), v, c.force);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(StateOf(v), c.want);
  }
}

TEST_F(HookStoreTest, AutomaticRetryStopsAfterTheSecondFailure) {
  int64_t v = Video(Channel("retry"));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(db().EnqueueHook(ctx(), v, false));
    ASSERT_EQ(StateOf(v).status, "pending") << "attempt " << attempt;
    ASSERT_TRUE(db().SetHookResult(ctx(), v, "fail", "không tải được", "", ""));
  }
  ASSERT_TRUE(db().EnqueueHook(ctx(), v, false));
  EXPECT_EQ(StateOf(v), (HookState{"fail", 2}));
}

TEST_F(HookStoreTest, NextPendingPrefersAlertedThenNewest) {
  struct Case {
    const char* name;
    std::vector<int64_t> alerted;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"only the older is alerted", {10}, 10},
      {"both alerted", {10, 12}, 12},
      {"neither alerted", {}, 12},
      {"only the newer is alerted", {12}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("TRUNCATE channels, videos, alerts RESTART IDENTITY CASCADE");
    int64_t ch = Channel("queue");
    for (int64_t id : {10, 12}) Video(ch, {.id = id, .hook_status = "pending"});
    Video(ch, {.id = 20, .hook_status = "none"});
    Video(ch, {.id = 21, .hook_status = "fail"});
    Alert(20);  // alerted but not queued
    for (int64_t id : c.alerted) Alert(id);
    EXPECT_EQ(Next(), c.want);
  }
}

TEST_F(HookStoreTest, NextPendingClaimsTheRowAndReadsTheVideo) {
  int64_t ch = Channel("claim");
  int64_t older = Video(ch, {.views = 500, .hook_status = "pending"});
  int64_t newer = Video(ch, {.views = 700, .hook_status = "pending"});

  auto first = db().NextPendingHook(ctx());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->ID, newer);
  EXPECT_EQ((*first)->ChannelHandle, "claim");
  EXPECT_EQ((*first)->Views, 700);
  EXPECT_EQ((*first)->HookStatus, "running");
  EXPECT_EQ(StateOf(newer).status, "running");

  EXPECT_EQ(Next(), older);
  auto none = db().NextPendingHook(ctx());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);
}

TEST_F(HookStoreTest, NextPendingWithNothingQueuedIsNotFound) {
  int64_t ch = Channel("empty");
  for (const char* status : {"none", "running", "ok", "music", "fail"}) Video(ch, {.hook_status = status});
  auto next = db().NextPendingHook(ctx());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(*next);
}

TEST_F(HookStoreTest, NextPendingSkipsARowLockedByAnotherTransaction) {
  int64_t ch = Channel("locked");
  int64_t older = Video(ch, {.hook_status = "pending"});
  int64_t newer = Video(ch, {.hook_status = "pending"});
  auto tx = db().pool().Begin(ctx());
  ASSERT_TRUE(tx) << tx.error().message;
  ASSERT_TRUE(tx->Exec(ctx(), "SELECT id FROM videos WHERE id = $1 FOR UPDATE", newer));

  EXPECT_EQ(Next(), older);
  EXPECT_EQ(Next(), std::nullopt);
  ASSERT_TRUE(tx->Rollback());
  EXPECT_EQ(Next(), newer);
}

TEST_F(HookStoreTest, ConcurrentConsumersNeverShareAVideo) {
  int64_t ch = Channel("race");
  constexpr int kVideos = 40;
  for (int i = 0; i < kVideos; ++i) Video(ch, {.hook_status = "pending"});
  std::vector<int64_t> taken[3];
  {
    std::vector<std::jthread> workers;
    for (auto& out : taken) {
      workers.emplace_back([&out] {
        for (;;) {
          auto next = db().NextPendingHook(ctx());
          if (!next || !*next) return;
          out.push_back((*next)->ID);
        }
      });
    }
  }
  std::vector<int64_t> all;
  for (const auto& t : taken) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kVideos));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a video was taken twice";
}

TEST_F(HookStoreTest, ResultStatusAndReset) {
  int64_t ch = Channel("result");
  int64_t v = Video(ch, {.hook_status = "running", .hook_tries = 1});
  ASSERT_TRUE(db().SetHookResult(ctx(), v, "ok", "Các bạn ơi, nghe này", "whisper", "câu hỏi"));
  auto got = db().GetVideo(ctx(), v);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->HookStatus, "ok");
  EXPECT_EQ(got->HookText, "Các bạn ơi, nghe này");
  EXPECT_EQ(got->HookSource, "whisper");
  EXPECT_EQ(got->HookLabel, "câu hỏi");
  ASSERT_TRUE(got->HookAt);
  EXPECT_LT(std::chrono::abs(*got->HookAt - std::chrono::system_clock::now()), std::chrono::minutes(1));
  EXPECT_EQ(StateOf(v).tries, 2);

  // The status alone changes nothing else.
  ASSERT_TRUE(db().SetHookStatus(ctx(), v, "running"));
  auto after = db().GetVideo(ctx(), v);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->HookStatus, "running");
  EXPECT_EQ(after->HookText, got->HookText);
  EXPECT_EQ(after->HookAt, got->HookAt);
  EXPECT_EQ(StateOf(v).tries, 2);

  int64_t other_running = Video(ch, {.hook_status = "running"});
  int64_t done = Video(ch, {.hook_status = "ok", .hook_tries = 1});
  int64_t fresh = Video(ch, {.hook_status = "none"});
  ASSERT_TRUE(db().ResetRunningHooks(ctx()));
  EXPECT_EQ(StateOf(v).status, "pending");
  EXPECT_EQ(StateOf(other_running).status, "pending");
  EXPECT_EQ(StateOf(done).status, "ok");
  EXPECT_EQ(StateOf(fresh).status, "none");
}

TEST_F(HookStoreTest, ListHooksFiltersAndOrders) {
  int64_t a = Channel("kenh-a");
  int64_t b = Channel("kenh-b");
  int64_t ok_new = Video(a, {.hook_status = "ok", .hook_label = "câu hỏi", .hook_hours_ago = 1});
  int64_t music = Video(a, {.hook_status = "music", .hook_hours_ago = 30});
  int64_t fail_old = Video(b, {.hook_status = "fail", .hook_hours_ago = 24 * 10});
  int64_t ok_b = Video(b, {.hook_status = "ok", .hook_label = "câu hỏi", .hook_hours_ago = 5});
  int64_t no_time = Video(a, {.hook_status = "ok", .hook_label = "kể chuyện"});
  int64_t no_time_older = Video(a, {.hook_status = "ok"});
  // No result yet: never listed, whatever the filter.
  for (const char* status : {"none", "pending", "running"}) {
    int64_t v = Video(a, {.hook_status = status, .hook_label = "câu hỏi", .hook_hours_ago = 0.5});
    Alert(v);
  }
  Alert(ok_b);
  Alert(music);

  struct Case {
    const char* name;
    HookFilter filter;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {"everything", {}, {ok_new, ok_b, music, fail_old, no_time_older, no_time}},
      {"one channel", {.ChannelID = b}, {ok_b, fail_old}},
      {"one label", {.Label = "câu hỏi"}, {ok_new, ok_b}},
      {"last 2 days", {.Days = 2}, {ok_new, ok_b, music}},
      {"trending only", {.OnlyTrending = true}, {ok_b, music}},
      {"channel and label", {.ChannelID = a, .Label = "câu hỏi"}, {ok_new}},
      {"limit", {.Limit = 2}, {ok_new, ok_b}},
      {"unknown channel", {.ChannelID = 999}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IDs(db().ListHooks(ctx(), c.filter)), c.want);
  }
}

TEST_F(HookStoreTest, ListHooksLimitOutsideOneTo5000ReadsAs300) {
  int64_t ch = Channel("many");
  Sql("INSERT INTO videos (tiktok_id, channel_id, url, posted_at, hook_status, hook_at) "
      "SELECT 'many-' || i, $1, 'https://example.invalid/v', now(), 'ok', now() - i * interval '1 minute' "
      "FROM generate_series(1, 305) i",
      ch);
  for (int limit : {0, -1, 5001}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(IDs(db().ListHooks(ctx(), {.Limit = limit})).size(), 300u);
  }
  EXPECT_EQ(IDs(db().ListHooks(ctx(), {.Limit = 5000})).size(), 305u);
}

TEST_F(HookStoreTest, HookStatsGroupsFoundHooksByLabel) {
  int64_t ch = Channel("stats");
  // "câu hỏi": 3 videos, 2 alerted; "" : 1 video; "kể chuyện": 1 video.
  int64_t q1 = Video(ch, {.views = 100, .likes = 10, .hook_status = "ok", .hook_label = "câu hỏi",
                          .hook_text = "ít xem"});
  Video(ch, {.views = 900, .likes = 30, .hook_status = "ok", .hook_label = "câu hỏi", .hook_text = "nhiều nhất"});
  int64_t q3 = Video(ch, {.views = 500, .likes = 20, .hook_status = "ok", .hook_label = "câu hỏi",
                          .hook_text = "giữa"});
  Video(ch, {.views = 4000, .likes = 40, .hook_status = "ok", .hook_label = "", .hook_text = "không nhãn"});
  Video(ch, {.views = 2000, .likes = 2, .hook_status = "ok", .hook_label = "kể chuyện", .hook_text = "chuyện"});
  // Not found hooks do not count, not even as the example.
  Video(ch, {.views = 99999, .hook_status = "fail", .hook_label = "câu hỏi", .hook_text = "lỗi"});
  Video(ch, {.views = 99999, .hook_status = "music", .hook_label = "câu hỏi"});
  Video(ch, {.views = 99999, .hook_status = "pending", .hook_label = "khác"});
  Alert(q1);
  Alert(q3);

  auto stats = db().HookStats(ctx());
  ASSERT_TRUE(stats) << stats.error().message;
  ASSERT_EQ(stats->size(), 3u);
  EXPECT_EQ((*stats)[0], (model::HookStat{.Label = "câu hỏi",
                                          .Count = 3,
                                          .AvgViews = 500,
                                          .AvgLikes = 20,
                                          .TrendingCount = 2,
                                          .Example = "nhiều nhất"}));
  // Equal counts: the higher average views first.
  EXPECT_EQ((*stats)[1].Label, "");
  EXPECT_EQ((*stats)[1].Example, "không nhãn");
  EXPECT_EQ((*stats)[1].AvgViews, 4000);
  EXPECT_EQ((*stats)[1].TrendingCount, 0);
  EXPECT_EQ((*stats)[2].Label, "kể chuyện");
  EXPECT_EQ((*stats)[2].Count, 1);
}

TEST_F(HookStoreTest, HookStatsWithoutHooksIsEmpty) {
  Video(Channel("none"), {.hook_status = "pending"});
  auto stats = db().HookStats(ctx());
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_TRUE(stats->empty());
}

}  // namespace
}  // namespace velmora::db
