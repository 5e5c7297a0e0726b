// Reading alerts, seen flags and Telegram bookkeeping.
#include <gtest/gtest.h>

#include "db/rules_fixture.h"
#include "support/helpers.h"

namespace velmora::db {
namespace {

using model::Alert;
using model::AlertFilter;
using velmora::testing::IDs;

class AlertStoreTest : public testing::RulesDBTest {
 protected:
  // An alert of `video` for `rule` fired `hours_ago` hours ago.
  int64_t AddAlert(int64_t video, int64_t rule, double hours_ago, int64_t likes = 0, bool seen = false,
                   const std::string& telegram = "pending") {
    auto r = Sql(
        "INSERT INTO alerts (video_id, rule_id, triggered_at, likes, seen, telegram_status) "
        "VALUES ($1, $2, now() - $3::float8 * interval '1 hour', $4, $5, $6) RETURNING id",
        video, rule, hours_ago, likes, seen, telegram);
    return r.empty() ? 0 : r.Int64(0, 0);
  }

  // A second handle on the suite's database, closed: any query through it
  // fails, so an operation that succeeds on it sent none.
  std::unique_ptr<DB> ClosedDB() {
    auto other = DB::Connect(ctx(), database_url());
    EXPECT_TRUE(other) << other.error().message;
    if (!other) return nullptr;
    (*other)->Close();
    return std::move(*other);
  }
};

TEST_F(AlertStoreTest, ListFiltersOrdersAndLimits) {
  int64_t ch = Channel("list");
  int64_t fresh = AddAlert(Video(ch, {}), kSeededRule, 1);
  int64_t seen = AddAlert(Video(ch, {}), kSeededRule, 2, 0, true);
  int64_t days3 = AddAlert(Video(ch, {}), kSeededRule, 72 + 1);
  int64_t old = AddAlert(Video(ch, {}), kSeededRule, 24 * 10, 0, true);
  // Two alerts fired at the same moment: the higher id first.
  auto twins = Sql(
      "INSERT INTO alerts (video_id, rule_id, triggered_at) "
      "SELECT v, $2, now() - interval '30 minutes' FROM unnest($1::bigint[]) v RETURNING id",
      ArrayLiteral(std::vector<int64_t>{Video(ch, {}), Video(ch, {})}), kSeededRule);
  ASSERT_EQ(twins.size(), 2);
  int64_t twin1 = std::min(twins.Int64(0, 0), twins.Int64(1, 0));
  int64_t twin2 = std::max(twins.Int64(0, 0), twins.Int64(1, 0));

  struct Case {
    const char* name;
    AlertFilter filter;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {"everything", {}, {twin2, twin1, fresh, seen, days3, old}},
      {"unseen", {.UnseenOnly = true}, {twin2, twin1, fresh, days3}},
      {"last 3 days", {.Days = 3}, {twin2, twin1, fresh, seen}},
      {"last day, unseen", {.UnseenOnly = true, .Days = 1}, {twin2, twin1, fresh}},
      {"last 30 days", {.Days = 30}, {twin2, twin1, fresh, seen, days3, old}},
      {"limit 2", {.Limit = 2}, {twin2, twin1}},
      {"limit 1000", {.Limit = 1000}, {twin2, twin1, fresh, seen, days3, old}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IDs(db().ListAlerts(ctx(), c.filter)), c.want);
  }
}

TEST_F(AlertStoreTest, ListLimitOutsideOneTo1000ReadsAs200) {
  int64_t ch = Channel("limits");
  Sql("INSERT INTO videos (tiktok_id, channel_id, url, posted_at) "
      "SELECT 'lim' || i, $1, 'https://example.invalid', now() FROM generate_series(1, 205) i",
      ch);
  Sql("INSERT INTO alerts (video_id, rule_id) SELECT id, $1 FROM videos", kSeededRule);
  const std::pair<int, size_t> cases[] = {{0, 200}, {-5, 200}, {1001, 200}, {1000, 205}, {1, 1}, {150, 150}};
  for (const auto& [limit, want] : cases) {
    EXPECT_EQ(IDs(db().ListAlerts(ctx(), {.Limit = limit})).size(), want) << limit;
  }
}

TEST_F(AlertStoreTest, AlertCarriesItsRuleAndCurrentVideo) {
  int64_t gain_rule = SaveRule({.Name = "Tăng", .Enabled = true, .MinViewGain = 20000, .ViewGainHours = 12});
  // A gain rule stored before windows were filled in reads as 24 hours.
  auto legacy = Sql("INSERT INTO rules (name, min_view_gain) VALUES ('cũ', 5) RETURNING id");
  int64_t legacy_rule = legacy.Int64(0, 0);
  int64_t ch = Channel("fields");
  int64_t v1 = Video(ch, {.posted_hours_ago = 10, .views = 123456, .likes = 500});
  int64_t v2 = Video(ch, {.views = 5});
  int64_t v3 = Video(ch, {.views = 6});
  int64_t a1 = AddAlert(v1, kSeededRule, 1);
  int64_t a2 = AddAlert(v2, gain_rule, 1);
  int64_t a3 = AddAlert(v3, legacy_rule, 1);
  Sql("UPDATE alerts SET views = 100000, likes = 400, velocity = 12.5, age_hours = 9.25, view_gain = 7, "
      "fire_count = 3, telegram_status = 'failed', telegram_error = 'lỗi mạng' WHERE id = $1",
      a1);

  auto alerts = db().GetAlerts(ctx(), {a1, a2, a3});
  ASSERT_TRUE(alerts) << alerts.error().message;
  ASSERT_EQ(alerts->size(), 3u);
  const Alert& a = (*alerts)[0];
  EXPECT_EQ(a.ID, a1);
  EXPECT_EQ(a.VideoID, v1);
  EXPECT_EQ(a.RuleID, kSeededRule);
  EXPECT_EQ(a.RuleName, "Nổ 24h");
  EXPECT_EQ(a.RuleDesc, "≤24h & ≥100.000 view");
  EXPECT_EQ(a.Views, 100000);
  EXPECT_EQ(a.Likes, 400);
  EXPECT_EQ(a.Velocity, 12.5);
  EXPECT_EQ(a.AgeHours, 9.25);
  EXPECT_EQ(a.ViewGain, 7);
  EXPECT_EQ(a.ViewGainHours, 0);
  EXPECT_EQ(a.FireCount, 3);
  EXPECT_EQ(a.TelegramStatus, "failed");
  EXPECT_EQ(a.TelegramError, "lỗi mạng");
  EXPECT_FALSE(a.Seen);
  EXPECT_EQ(a.Video.ID, v1);
  EXPECT_EQ(a.Video.ChannelHandle, "fields");
  EXPECT_EQ(a.Video.Views, 123456);  // the video now, not at the fire
  EXPECT_NEAR(a.Video.LikeVelocity, 50, 0.01);

  EXPECT_EQ((*alerts)[1].ViewGainHours + (*alerts)[2].ViewGainHours, 12 + 24);
  for (const auto& other : {(*alerts)[1], (*alerts)[2]}) {
    if (other.ID == a2) {
      EXPECT_EQ(other.ViewGainHours, 12);
      EXPECT_EQ(other.RuleDesc, "+20.000 view/12h");
    } else {
      EXPECT_EQ(other.ID, a3);
      EXPECT_EQ(other.ViewGainHours, 24);
      EXPECT_EQ(other.RuleDesc, "+5 view/24h");
    }
  }

  // The rule's current name and conditions, not those at the fire.
  ASSERT_TRUE(db().SaveRule(ctx(), {.ID = kSeededRule, .Name = "Nổ 12h", .Enabled = true, .MaxAgeHours = 12,
                                    .MinViews = 100000}));
  alerts = db().GetAlerts(ctx(), {a1});
  ASSERT_TRUE(alerts);
  EXPECT_EQ((*alerts)[0].RuleName, "Nổ 12h");
  EXPECT_EQ((*alerts)[0].RuleDesc, "≤12h & ≥100.000 view");
}

TEST_F(AlertStoreTest, GetAlertsGivesEachOnceMostLikedFirst) {
  int64_t ch = Channel("get");
  int64_t low = AddAlert(Video(ch, {}), kSeededRule, 1, 10);
  int64_t high = AddAlert(Video(ch, {}), kSeededRule, 1, 300);
  int64_t mid = AddAlert(Video(ch, {}), kSeededRule, 1, 50);
  EXPECT_EQ(IDs(db().GetAlerts(ctx(), {low, high, low, mid, high, 99999})), (std::vector<int64_t>{high, mid, low}));
  EXPECT_EQ(IDs(db().GetAlerts(ctx(), {mid})), std::vector<int64_t>{mid});
}

TEST_F(AlertStoreTest, EmptyIDListsSendNoQuery) {
  auto closed = ClosedDB();
  ASSERT_TRUE(closed);
  auto alerts = closed->GetAlerts(ctx(), {});
  ASSERT_TRUE(alerts) << alerts.error().message;
  EXPECT_TRUE(alerts->empty());
  auto gains = closed->AlertGain24(ctx(), {});
  ASSERT_TRUE(gains) << gains.error().message;
  EXPECT_TRUE(gains->empty());
  EXPECT_TRUE(closed->SetAlertTelegram(ctx(), {}, "sent", ""));
  // The same handle does fail once there is something to ask.
  EXPECT_FALSE(closed->GetAlerts(ctx(), {1}));
}

TEST_F(AlertStoreTest, SeenFlagsAndUnseenCount) {
  int64_t ch = Channel("seen");
  int64_t a = AddAlert(Video(ch, {}), kSeededRule, 1);
  int64_t b = AddAlert(Video(ch, {}), kSeededRule, 1);
  AddAlert(Video(ch, {}), kSeededRule, 1, 0, true);
  auto unseen = [&] {
    auto n = db().CountUnseenAlerts(ctx());
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : -1;
  };
  EXPECT_EQ(unseen(), 2);
  ASSERT_TRUE(db().MarkAlertSeen(ctx(), a, true));
  EXPECT_EQ(unseen(), 1);
  EXPECT_TRUE(AlertOf(Sql("SELECT video_id FROM alerts WHERE id = $1", a).Int64(0, 0))->seen);
  ASSERT_TRUE(db().MarkAlertSeen(ctx(), a, false));
  EXPECT_EQ(unseen(), 2);
  ASSERT_TRUE(db().MarkAllAlertsSeen(ctx()));
  EXPECT_EQ(unseen(), 0);
  ASSERT_TRUE(db().MarkAlertSeen(ctx(), b, false));
  EXPECT_EQ(unseen(), 1);
}

TEST_F(AlertStoreTest, TelegramOutcomeIsStoredWithTheNoteCutOnACharacter) {
  int64_t ch = Channel("telegram");
  int64_t v1 = Video(ch, {});
  int64_t v2 = Video(ch, {});
  int64_t v3 = Video(ch, {});
  int64_t a1 = AddAlert(v1, kSeededRule, 1);
  int64_t a2 = AddAlert(v2, kSeededRule, 1);
  int64_t a3 = AddAlert(v3, kSeededRule, 1);

  std::string three_byte;  // 200 × "ế": 600 bytes
  for (int i = 0; i < 200; ++i) three_byte += "ế";
  ASSERT_EQ(three_byte.size(), 600u);
  struct Case {
    std::string note;
    std::string want;
  };
  const Case cases[] = {
      {"đã gửi", "đã gửi"},
      {three_byte, three_byte.substr(0, 498)},               // 166 whole characters
      {"a" + three_byte, ("a" + three_byte).substr(0, 499)},  // the cut falls on a boundary
      {std::string(500, 'x'), std::string(500, 'x')},
      {std::string(499, 'x') + "ế", std::string(499, 'x')},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db().SetAlertTelegram(ctx(), {a1, a2}, "failed", c.note));
    for (int64_t v : {v1, v2}) {
      auto a = AlertOf(v);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->telegram_status, "failed");
      EXPECT_EQ(a->telegram_error, c.want);
      EXPECT_LE(a->telegram_error.size(), 500u);
    }
  }
  EXPECT_EQ(AlertOf(v3)->telegram_status, "pending");
  EXPECT_EQ(AlertOf(v3)->telegram_error, "");
  (void)a3;
}

TEST_F(AlertStoreTest, PendingAndPerVideoIDs) {
  int64_t ch = Channel("pending");
  int64_t v1 = Video(ch, {});
  int64_t v2 = Video(ch, {});
  int64_t v3 = Video(ch, {});
  int64_t a1 = AddAlert(v1, kSeededRule, 1, 0, false, "pending");
  int64_t a2 = AddAlert(v2, kSeededRule, 1, 0, false, "sent");
  int64_t a3 = AddAlert(v3, kSeededRule, 1, 0, false, "pending");

  auto pending = db().PendingAlertIDs(ctx());
  ASSERT_TRUE(pending) << pending.error().message;
  EXPECT_EQ(*pending, (std::vector<int64_t>{a1, a3}));

  auto sent = db().AlertIDsForVideo(ctx(), v2, "sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, std::vector<int64_t>{a2});
  auto none = db().AlertIDsForVideo(ctx(), v2, "pending");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto mine = db().AlertIDsForVideo(ctx(), v3, "pending");
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, std::vector<int64_t>{a3});
}

}  // namespace
}  // namespace velmora::db
