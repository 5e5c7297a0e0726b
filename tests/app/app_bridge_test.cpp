// Every bridge method of the stored data answers through the method table
// with the records' JSON keys, and the connection manager's message while
// there is no database.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/app.h"
#include "server/bridge_app.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;
using namespace std::chrono_literals;

std::set<std::string> Keys(const J& j) {
  std::set<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  return out;
}

class AppBridgeTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    log_ = std::make_unique<applog::Logger>(config::LogDir(), false);
    ASSERT_TRUE(config::Config{velmora::testing::FreshDatabaseURL("bridge")}.Save());
    Options o;
    o.log = log_.get();
    app_ = std::make_unique<App>(std::move(o));
    app_->SetEventSink([this](std::string_view name, const J&) {
      std::lock_guard lock(mu_);
      if (name == "db:ready") ready_ = true;
      cv_.notify_all();
    });
    app_->startup();
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 60s, [&] { return ready_; }));
  }
  void TearDown() override {
    app_->shutdown();
    app_.reset();
    TempDirTest::TearDown();
  }
  J Call(std::string_view method, J args = J::array()) { return server::Dispatch(*app_, method, args); }
  // The result of a call that must succeed.
  J Ok(std::string_view method, J args = J::array()) {
    J reply = Call(method, std::move(args));
    EXPECT_TRUE(reply.contains("result")) << method << ": " << reply.dump();
    return reply.value("result", J());
  }

  std::unique_ptr<applog::Logger> log_;
  std::unique_ptr<App> app_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
};

TEST_F(AppBridgeTest, StoredDataMethodsAnswerWithTheirKeys) {
  auto d = app_->getDB();
  ASSERT_TRUE(d);
  auto added = (*d)->AddChannel(Context(), "abc", "Kênh ABC");
  ASSERT_TRUE(added);
  model::VideoIn v;
  v.TikTokID = "7312345678901234567";
  v.URL = "https://www.tiktok.com/@abc/video/7312345678901234567";
  v.Caption = "video nổ";
  v.PostedAt = std::chrono::system_clock::now() - 10h;
  v.Views = 250000;
  v.Likes = 9000;
  ASSERT_TRUE((*d)->UpsertVideos(Context(), added->id, {v}, std::chrono::system_clock::now()));
  auto fired = (*d)->FireAlertsForChannel(Context(), added->id);
  ASSERT_FALSE(fired.error);
  ASSERT_FALSE(fired.ids.empty());

  J channels = Ok("GetChannels");
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(Keys(channels[0]),
            (std::set<std::string>{"id", "handle", "name", "sec_uid", "enabled", "scan_depth_first",
                                   "first_scan_done", "added_at", "last_scan_at", "last_error",
                                   "consecutive_errors", "video_count"}));
  EXPECT_EQ(channels[0]["last_scan_at"], nullptr);
  EXPECT_EQ(channels[0]["video_count"], 1);

  J page = Ok("GetVideos", J::array({{{"sort", "views; DROP TABLE videos"}, {"page", 1}}}));
  EXPECT_EQ(page["total"], 1);
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0].size(), 24u);
  EXPECT_EQ(page["items"][0]["tiktok_id"], "7312345678901234567");
  EXPECT_TRUE(page["items"][0]["posted_at"].get<std::string>().ends_with("Z"));

  J rules = Ok("GetRules");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["name"], "Nổ 24h");
  EXPECT_EQ(rules[0]["min_likes"], nullptr);

  J alerts = Ok("GetAlerts", J::array({J::object()}));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["fire_count"], 2);
  EXPECT_EQ(alerts[0]["rule_desc"], "≤24h & ≥100.000 view");
  EXPECT_EQ(alerts[0]["video"]["channel_handle"], "abc");
  EXPECT_EQ(Ok("CountUnseenAlerts"), 1);
  Ok("MarkAlertSeen", J::array({alerts[0]["id"], true}));
  EXPECT_EQ(Ok("CountUnseenAlerts"), 0);
  Ok("MarkAllAlertsSeen");

  J bad = Call("SaveRule", J::array({{{"name", "x"}, {"min_views", -1}}}));
  EXPECT_EQ(bad, (J{{"error", "giá trị điều kiện không hợp lệ (tuổi phải > 0, ngưỡng ≥ 0)"}}));
  J saved = Ok("SaveRule", J::array({{{"name", " Tim nhanh "}, {"enabled", true}, {"min_likes", 5000}}}));
  EXPECT_EQ(saved["name"], "Tim nhanh");
  EXPECT_EQ(Ok("GetRules").size(), 2u);
  J dry = Ok("DryRunRule", J::array({{{"name", "thử"}, {"min_views", 1}}}));
  EXPECT_EQ(dry.size(), 1u);
  // What deleting a rule takes with it: the default rule raised the alert.
  EXPECT_EQ(Ok("CountRuleAlerts", J::array({alerts[0]["rule_id"]})), 1);
  EXPECT_EQ(Ok("CountRuleAlerts", J::array({saved["id"]})), 0);
  Ok("DeleteRule", J::array({saved["id"]}));

  J overview = Ok("GetOverview");
  EXPECT_EQ(Keys(overview), (std::set<std::string>{"channels", "channels_enabled", "videos", "videos_today",
                                                   "alerts_today", "last_scan_at"}));
  J war = Ok("GetWarRoom", J::array({36, 12}));
  EXPECT_EQ(war["window_hours"], 36);
  EXPECT_EQ(war["viral_count"], 1);
  EXPECT_EQ(war["hot"].size(), 1u);
  J stats = Ok("GetChannelStats", J::array({7}));
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(Keys(stats[0]), (std::set<std::string>{"channel_id", "hits", "avg_views", "gain24"}));
  EXPECT_EQ(stats[0]["channel_id"], war["channels"][0]["id"]);
  EXPECT_EQ(stats[0]["hits"], 1);

  EXPECT_TRUE(Ok("GetScanLogs", J::array({10})).is_array());
  EXPECT_EQ(Call("ImportLegacy", J::array({"   "})), (J{{"error", "chưa chọn thư mục"}}));

  Ok("SetChannelEnabled", J::array({channels[0]["id"], false}));
  EXPECT_EQ(Ok("GetChannels")[0]["enabled"], false);
  Ok("DeleteChannel", J::array({channels[0]["id"]}));
  EXPECT_EQ(Ok("GetChannels"), J::array());
  EXPECT_EQ(Ok("GetVideos", J::array({J::object()}))["items"], J::array());
}

TEST_F(AppBridgeTest, BadArgumentsAreErrorsNotCrashes) {
  for (const auto& [method, args] : std::vector<std::pair<std::string, J>>{
           {"GetVideos", J::array({{{"page", "một"}}})},
           {"SetChannelEnabled", J::array({"x", true})},
           {"GetWarRoom", J::array({1, 2, 3})},
           {"SaveRule", J::array({42})},
           {"NoSuchMethod", J::array()},
       }) {
    J reply = Call(method, args);
    EXPECT_TRUE(reply.contains("error")) << method << " " << reply.dump();
  }
}

TEST_F(AppBridgeTest, AWrongSettingsValueNamesTheFieldInVietnamese) {
  J settings = Ok("GetSettings");
  ASSERT_TRUE(settings.is_object()) << settings;
  settings["scan_interval_min"] = "abc";
  EXPECT_EQ(Call("SaveSettings", J::array({settings})),
            (J{{"error", "tham số 1 của SaveSettings không hợp lệ: trường \"scan_interval_min\" phải là số nguyên, "
                         "không phải \"abc\""}}));
  EXPECT_EQ(Ok("GetSettings")["scan_interval_min"], 30);  // nothing stored
}

}  // namespace
}  // namespace velmora::app
