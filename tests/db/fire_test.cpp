// The alert engine: first fires, doubling re-fires, one alert per video and
// the view gain over a rule's window.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "db/rules_fixture.h"

namespace velmora::db {
namespace {

using model::Rule;
using testing::VideoSpec;

class FireTest : public testing::RulesDBTest {};

TEST_F(FireTest, SeededRuleFiresAgainEachTimeViewsDouble) {
  int64_t ch = Channel("doubling");
  int64_t v = Video(ch, {.posted_hours_ago = 10, .views = 250000, .likes = 100});

  // Twice the threshold on the first scan: inserted and at once re-fired.
  auto first = Fire(ch);
  auto alert = AlertOf(v);
  ASSERT_TRUE(alert);
  EXPECT_EQ(first, (std::vector<int64_t>{alert->id, alert->id}));
  EXPECT_EQ(alert->rule_id, kSeededRule);
  EXPECT_EQ(alert->fire_count, 2);
  EXPECT_EQ(alert->views, 250000);
  EXPECT_EQ(alert->telegram_status, "pending");

  struct Step {
    int64_t views;
    bool fires;
    int fire_count;
  };
  const Step steps[] = {
      {390000, false, 2},   {400000, true, 3},    {799999, false, 3},    {800000, true, 4},
      {1600000, true, 5},   {3200000, true, 6},   {6400000, false, 6},   {100000000, false, 6},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.views);
    // What Telegram and the user did with the last fire is reset by a new one.
    Sql("UPDATE alerts SET telegram_status = 'sent', telegram_error = 'ok', seen = TRUE");
    Rescan(v, s.views);
    auto ids = Fire(ch);
    auto a = AlertOf(v);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->fire_count, s.fire_count);
    if (s.fires) {
      EXPECT_EQ(ids, std::vector<int64_t>{a->id});
      EXPECT_EQ(a->views, s.views);
      EXPECT_EQ(a->telegram_status, "pending");
      EXPECT_EQ(a->telegram_error, "");
      EXPECT_FALSE(a->seen);
    } else {
      EXPECT_TRUE(ids.empty());
      EXPECT_EQ(a->telegram_status, "sent");
      EXPECT_TRUE(a->seen);
    }
  }
}

TEST_F(FireTest, FirstFireRecordsTheCountersAtThatMoment) {
  int64_t ch = Channel("first");
  int64_t v = Video(ch, {.posted_hours_ago = 10, .views = 150000, .likes = 500});
  auto ids = Fire(ch);
  ASSERT_EQ(ids.size(), 1u);
  auto r = Sql(
      "SELECT fire_count, views, likes, velocity::float8, age_hours::float8, view_gain, seen, "
      "telegram_status, triggered_at > now() - interval '1 minute' FROM alerts WHERE id = $1",
      ids[0]);
  ASSERT_EQ(r.size(), 1);
  EXPECT_EQ(r.Int32(0, 0), 1);
  EXPECT_EQ(r.Int64(0, 1), 150000);
  EXPECT_EQ(r.Int64(0, 2), 500);
  EXPECT_NEAR(r.Double(0, 3), 50, 0.01);  // 500 likes over 10 hours since posting
  EXPECT_NEAR(r.Double(0, 4), 10, 0.01);
  EXPECT_EQ(r.Int64(0, 5), 0);
  EXPECT_FALSE(r.Bool(0, 6));
  EXPECT_EQ(r.Text(0, 7), "pending");
  EXPECT_TRUE(r.Bool(0, 8));
  // Nothing changed: a second run fires nothing.
  EXPECT_TRUE(Fire(ch).empty());
  EXPECT_EQ(AlertOf(v)->fire_count, 1);
}

TEST_F(FireTest, OnlyTheChannelsOwnVideosAreJudged) {
  int64_t a = Channel("kenh-a");
  int64_t b = Channel("kenh-b");
  int64_t va = Video(a, {.views = 150000});
  int64_t vb = Video(b, {.views = 150000});
  EXPECT_EQ(Fire(a).size(), 1u);
  EXPECT_TRUE(AlertOf(va));
  EXPECT_FALSE(AlertOf(vb));
  Rescan(vb, 500000);
  Rescan(va, 500000);
  // Re-fires are per channel too.
  EXPECT_EQ(Fire(b).size(), 2u);  // new at 2.5x threshold → inserted and re-fired
  EXPECT_EQ(AlertOf(va)->fire_count, 1);
}

TEST_F(FireTest, VideoMatchingSeveralRulesGetsOneAlertForTheLowestRuleID) {
  DisableSeededRule();
  int64_t r2 = SaveRule({.Enabled = true, .MinLikes = 10});
  int64_t r3 = SaveRule({.Enabled = true, .MinViews = 10});
  ASSERT_LT(r2, r3);
  int64_t ch = Channel("several");
  int64_t v = Video(ch, {.views = 15, .likes = 15});
  EXPECT_EQ(Fire(ch).size(), 1u);
  EXPECT_EQ(AlertOf(v)->rule_id, r2);
  EXPECT_EQ(CountAlerts(), 1);
}

TEST_F(FireTest, LowerRuleEnabledLaterAddsNoSecondAlert) {
  DisableSeededRule();
  int64_t low = SaveRule({.Enabled = false, .MinLikes = 10});
  int64_t high = SaveRule({.Enabled = true, .MinViews = 10});
  int64_t ch = Channel("later");
  int64_t v = Video(ch, {.views = 15, .likes = 15});
  ASSERT_EQ(Fire(ch).size(), 1u);
  EXPECT_EQ(AlertOf(v)->rule_id, high);

  Sql("UPDATE rules SET enabled = TRUE WHERE id = $1", low);
  EXPECT_TRUE(Fire(ch).empty());
  EXPECT_EQ(AlertOf(v)->rule_id, high);
  EXPECT_EQ(CountAlerts(), 1);
}

TEST_F(FireTest, DeletedRuleTakesItsAlertsAndAnotherRuleMayAlertAgain) {
  int64_t other = SaveRule({.Enabled = true, .MinLikes = 10});
  int64_t ch = Channel("deleted");
  int64_t v = Video(ch, {.views = 150000, .likes = 15});
  ASSERT_EQ(Fire(ch).size(), 1u);
  EXPECT_EQ(AlertOf(v)->rule_id, kSeededRule);

  ASSERT_TRUE(db().DeleteRule(ctx(), kSeededRule));
  EXPECT_FALSE(AlertOf(v));
  auto ids = Fire(ch);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(AlertOf(v)->rule_id, other);
}

TEST_F(FireTest, WhichVideosAndRulesCanFireANewAlert) {
  struct Case {
    const char* name;
    VideoSpec video;
    bool fires;
  };
  const Case cases[] = {
      {"active, seen now, matching", {.posted_hours_ago = 10, .views = 150000}, true},
      {"seen 23 hours ago", {.posted_hours_ago = 10, .views = 150000, .last_seen_hours_ago = 23}, true},
      {"not listed for more than a day", {.posted_hours_ago = 10, .views = 150000, .last_seen_hours_ago = 25},
       false},
      {"removed", {.posted_hours_ago = 10, .views = 150000, .status = "removed"}, false},
      {"too old for the rule", {.posted_hours_ago = 25, .views = 150000}, false},
      {"too few views", {.posted_hours_ago = 10, .views = 99999}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t ch = Channel("eligible" + std::to_string(++n));
    int64_t v = Video(ch, c.video);
    EXPECT_EQ(Fire(ch).size(), c.fires ? 1u : 0u);
    EXPECT_EQ(AlertOf(v).has_value(), c.fires);
  }
}

TEST_F(FireTest, DisabledRulesAndRulesWithoutConditionsNeverFire) {
  DisableSeededRule();
  // Only a gain window: not a condition, so not a rule that matches all.
  Sql("INSERT INTO rules (name, view_gain_hours) VALUES ('trống', 24)");
  int64_t ch = Channel("disabled");
  int64_t v = Video(ch, {.views = 150000});
  EXPECT_TRUE(Fire(ch).empty());
  EXPECT_FALSE(AlertOf(v));
}

TEST_F(FireTest, RefireNeedsAnActiveVideoAndAnEnabledRuleButNoRecentScan) {
  struct Case {
    const char* name;
    const char* change;  // applied after the first fire
    bool refires;
  };
  const Case cases[] = {
      {"seen now", "UPDATE videos SET views = 300000", true},
      {"not listed for three days",
       "UPDATE videos SET views = 300000, last_seen_at = now() - interval '3 days'", true},
      {"removed", "UPDATE videos SET views = 300000, status = 'removed'", false},
      {"rule disabled", "UPDATE videos SET views = 300000; UPDATE rules SET enabled = FALSE", false},
      {"video now too old for the rule", "UPDATE videos SET views = 300000, posted_at = now() - interval '5 days'",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    int64_t ch = Channel("refire");
    int64_t v = Video(ch, {.views = 150000});
    ASSERT_EQ(Fire(ch).size(), 1u);
    ASSERT_TRUE(db().pool().ExecScript(ctx(), c.change));
    auto ids = Fire(ch);
    EXPECT_EQ(ids.size(), c.refires ? 1u : 0u);
    EXPECT_EQ(AlertOf(v)->fire_count, c.refires ? 2 : 1);
  }
}

TEST_F(FireTest, RefireFollowsTheFirstCounterTheRuleSets) {
  struct Case {
    const char* name;
    Rule rule;
    VideoSpec first;  // fires once
    int64_t views, likes;
    bool refires;
  };
  const Case cases[] = {
      {"views rule, views doubled", {.MinViews = 1000}, {.views = 1500}, 2000, 0, true},
      {"views rule ignores likes", {.MinLikes = 10, .MinViews = 1000}, {.views = 1500, .likes = 15}, 1500, 999, false},
      {"likes rule, likes doubled", {.MinLikes = 10}, {.likes = 15}, 0, 20, true},
      {"likes rule just short", {.MinLikes = 10}, {.likes = 15}, 0, 19, false},
      {"zero views threshold never re-fires", {.MinLikes = 10, .MinViews = 0}, {.views = 5, .likes = 15}, 1000000,
       1000000, false},
      {"comments only never re-fires", {.MinComments = 1}, {.comments = 5}, 1000000, 1000000, false},
      {"velocity only never re-fires", {.MinLikeVelocity = 1}, {.likes = 100}, 1000000, 1000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    DisableSeededRule();
    Rule r = c.rule;
    r.Enabled = true;
    int64_t rule = SaveRule(r);
    int64_t ch = Channel("counter");
    int64_t v = Video(ch, c.first);
    ASSERT_EQ(Fire(ch).size(), 1u);
    ASSERT_EQ(AlertOf(v)->rule_id, rule);
    Rescan(v, c.views, c.likes);
    EXPECT_EQ(Fire(ch).size(), c.refires ? 1u : 0u);
    EXPECT_EQ(AlertOf(v)->fire_count, c.refires ? 2 : 1);
  }
}

TEST_F(FireTest, ViewGainOverTheLast24Hours) {
  struct Snap {
    double hours_ago;
    int64_t views;
  };
  struct Case {
    const char* name;
    double posted_hours_ago;
    int64_t views;
    std::vector<Snap> snaps;
    int64_t gain;
  };
  const Case cases[] = {
      {"1.2M against 1.05M two days ago, less the allowance", 120, 1200000, {{48, 1050000}}, 50000},
      {"latest snapshot of the span counts", 120, 1200000, {{60, 900000}, {30, 1000000}, {12, 1190000}}, 100000},
      {"snapshot newer than 24h is no base", 120, 1200000, {{23, 1000000}}, 0},
      {"snapshot older than 72h is no base", 120, 1200000, {{73, 1000000}}, 0},
      {"posted 3 days ago without snapshot", 72, 500000, {}, 0},
      {"posted 10 hours ago: all views less the allowance", 10, 50000, {}, 49900},
      {"young and small: no allowance", 10, 5000, {}, 5000},
      {"young with a million views", 10, 1000000, {}, 900000},
      {"views fell since the base", 120, 1500000, {{40, 2000000}}, 0},
      {"gain below the allowance", 120, 20000, {{40, 19950}}, 0},
  };
  int64_t ch = Channel("gain24");
  std::vector<int64_t> alert_ids;
  std::map<int64_t, const Case*> by_alert;
  for (const auto& c : cases) {
    int64_t v = Video(ch, {.posted_hours_ago = c.posted_hours_ago, .views = c.views});
    for (const auto& s : c.snaps) Snapshot(v, s.hours_ago, s.views);
    auto r = Sql("INSERT INTO alerts (video_id, rule_id) VALUES ($1, $2) RETURNING id", v, kSeededRule);
    ASSERT_EQ(r.size(), 1);
    alert_ids.push_back(r.Int64(0, 0));
    by_alert[r.Int64(0, 0)] = &c;
  }
  auto gains = db().AlertGain24(ctx(), alert_ids);
  ASSERT_TRUE(gains) << gains.error().message;
  ASSERT_EQ(gains->size(), alert_ids.size());
  for (const auto& [id, gain] : *gains) {
    SCOPED_TRACE(by_alert[id]->name);
    EXPECT_EQ(gain, by_alert[id]->gain);
  }
}

// TikTok sometimes lists a video without its statistics. Such a scan is no
// base of a gain: a video that went 5,000,000 -> (not told) -> 5,150,000
// over three scans gained 150,000 views (50,000 past the allowance), not
// five million, whether the middle scan told nothing or only some other
// counter; and the told snapshot before it still serves as the base.
TEST_F(FireTest, ScanThatDidNotTellTheViewsIsNoBaseOfAGain) {
  struct Case {
    const char* name;
    std::optional<int64_t> middle_likes;
  };
  const Case cases[] = {{"no statistics at all", std::nullopt}, {"views missing, likes told", 1200}};
  model::Rule r;
  r.Enabled = true;
  r.MinViewGain = 1000;
  SaveRule(r);
  const TimePoint now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t ch = Channel(std::string("gap_") + (c.middle_likes ? "likes" : "none"));
    model::VideoIn v;
    v.TikTokID = c.middle_likes ? "7400000000000000101" : "7400000000000000102";
    v.URL = "https://www.tiktok.com/@x/video/" + v.TikTokID;
    v.PostedAt = now - std::chrono::hours(72);
    v.Views = 5000000;
    v.Likes = 1000;
    ASSERT_TRUE(db().UpsertVideos(ctx(), ch, {v}, now - std::chrono::hours(30)));
    model::VideoIn told_nothing = v;
    told_nothing.Views.reset();
    told_nothing.Likes = c.middle_likes;
    ASSERT_TRUE(db().UpsertVideos(ctx(), ch, {told_nothing}, now - std::chrono::hours(25)));
    v.Views = 5150000;
    v.Likes = 1300;
    ASSERT_TRUE(db().UpsertVideos(ctx(), ch, {v}, now));

    auto fired = Fire(ch);
    auto id = Sql("SELECT id FROM videos WHERE tiktok_id = $1", v.TikTokID).Int64(0, 0);
    auto alert = AlertOf(id);
    ASSERT_TRUE(alert.has_value());
    ASSERT_FALSE(fired.empty());
    for (int64_t a : fired) EXPECT_EQ(a, alert->id);  // 50,000 is far past 2 x 1,000: fired again at once
    EXPECT_EQ(alert->view_gain, 50000);
    EXPECT_EQ(alert->views, 5150000);
    auto gains = db().AlertGain24(ctx(), {alert->id});
    ASSERT_TRUE(gains) << gains.error().message;
    EXPECT_EQ(gains->at(alert->id), 50000);
  }
}

TEST_F(FireTest, AlertGain24WithoutIDsIsEmpty) {
  auto gains = db().AlertGain24(ctx(), {});
  ASSERT_TRUE(gains) << gains.error().message;
  EXPECT_TRUE(gains->empty());
}

TEST_F(FireTest, GainRuleUsesItsOwnWindow) {
  DisableSeededRule();
  int64_t rule = SaveRule({.Enabled = true, .MinViewGain = 150000, .ViewGainHours = 48});
  int64_t ch = Channel("gainrule");
  // Window 48h: the base is the latest snapshot between 120 and 48 hours ago.
  int64_t v = Video(ch, {.posted_hours_ago = 240, .views = 300000});
  Snapshot(v, 100, 100000);
  Snapshot(v, 30, 290000);  // inside a 24h rule's span, not this one's
  int64_t short_of_it = Video(ch, {.posted_hours_ago = 240, .views = 200000});
  Snapshot(short_of_it, 100, 100000);

  auto ids = Fire(ch);
  ASSERT_EQ(ids.size(), 1u);
  auto a = AlertOf(v);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rule_id, rule);
  EXPECT_EQ(a->view_gain, 199900);
  EXPECT_FALSE(AlertOf(short_of_it));

  auto alerts = db().GetAlerts(ctx(), ids);
  ASSERT_TRUE(alerts) << alerts.error().message;
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ((*alerts)[0].ViewGainHours, 48);
  EXPECT_EQ((*alerts)[0].RuleDesc, "+150.000 view/48h");

  // Re-fired at twice the threshold: gain 300,000 after the allowance.
  Rescan(v, 400099);
  EXPECT_TRUE(Fire(ch).empty());
  Rescan(v, 400100);
  EXPECT_EQ(Fire(ch), std::vector<int64_t>{a->id});
  a = AlertOf(v);
  EXPECT_EQ(a->fire_count, 2);
  EXPECT_EQ(a->view_gain, 300000);
}

TEST_F(FireTest, ConditionsOfTheRuleAllHold) {
  DisableSeededRule();
  struct Case {
    const char* name;
    Rule rule;
    VideoSpec video;
    bool fires;
  };
  const Case cases[] = {
      {"max age: younger", {.MaxAgeHours = 12}, {.posted_hours_ago = 11}, true},
      {"max age: older", {.MaxAgeHours = 12}, {.posted_hours_ago = 13}, false},
      {"min age: older", {.MinAgeHours = 12}, {.posted_hours_ago = 13}, true},
      {"min age: younger", {.MinAgeHours = 12}, {.posted_hours_ago = 11}, false},
      {"likes: enough", {.MinLikes = 100}, {.likes = 100}, true},
      {"likes: short", {.MinLikes = 100}, {.likes = 99}, false},
      {"comments: enough", {.MinComments = 5}, {.comments = 5}, true},
      {"comments: short", {.MinComments = 5}, {.comments = 4}, false},
      // 500 likes over 10 hours since posting.
      {"velocity: enough", {.MinLikeVelocity = 49.5}, {.posted_hours_ago = 10, .likes = 500}, true},
      {"velocity: short", {.MinLikeVelocity = 50.5}, {.posted_hours_ago = 10, .likes = 500}, false},
      {"all of them", {.MaxAgeHours = 24, .MinLikes = 10, .MinViews = 10, .MinComments = 1},
       {.posted_hours_ago = 5, .views = 10, .likes = 10, .comments = 1}, true},
      {"one of them fails", {.MaxAgeHours = 24, .MinLikes = 10, .MinViews = 10, .MinComments = 2},
       {.posted_hours_ago = 5, .views = 10, .likes = 10, .comments = 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM rules WHERE id <> $1", kSeededRule);
    Rule r = c.rule;
    r.Enabled = true;
    SaveRule(r);
    int64_t ch = Channel(std::string("cond-") + c.name);
    int64_t v = Video(ch, c.video);
    EXPECT_EQ(Fire(ch).size(), c.fires ? 1u : 0u);
    EXPECT_EQ(AlertOf(v).has_value(), c.fires);
  }
}

TEST_F(FireTest, FailingStepsReportTheirError) {
  // Without the alerts table both steps fail; step 1 is reported first.
  int64_t ch = Channel("broken");
  Video(ch, {.views = 150000});
  Sql("ALTER TABLE alerts RENAME TO alerts_away");
  auto fired = db().FireAlertsForChannel(ctx(), ch);
  Sql("ALTER TABLE alerts_away RENAME TO alerts");
  ASSERT_TRUE(fired.error);
  EXPECT_TRUE(fired.error->message.starts_with("bắn cảnh báo mới: ")) << fired.error->message;
  EXPECT_EQ(fired.error->sqlstate, "42P01");
  EXPECT_TRUE(fired.ids.empty());
}

TEST_F(FireTest, RefireFailureKeepsTheNewAlerts) {
  int64_t ch = Channel("half");
  int64_t v = Video(ch, {.views = 150000});
  // A trigger that refuses updates makes only the second step fail.
  Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'không cho sửa'; END$$");
  Sql("CREATE TRIGGER refuse_update BEFORE UPDATE ON alerts FOR EACH ROW EXECUTE FUNCTION refuse()");
  Rescan(v, 250000);
  auto fired = db().FireAlertsForChannel(ctx(), ch);
  Sql("DROP TRIGGER refuse_update ON alerts");
  Sql("DROP FUNCTION refuse()");
  ASSERT_TRUE(fired.error);
  EXPECT_TRUE(fired.error->message.starts_with("báo lại cảnh báo: ")) << fired.error->message;
  auto a = AlertOf(v);
  ASSERT_TRUE(a);
  EXPECT_EQ(fired.ids, std::vector<int64_t>{a->id});
  EXPECT_EQ(a->fire_count, 1);
}

}  // namespace
}  // namespace velmora::db
