// Settings over the key/value table: defaults, round trips and how odd
// stored texts read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using model::Settings;

class SettingsDefaultsTest : public velmora::testing::DatabaseTest {};
class SettingsStoreTest : public velmora::testing::DatabaseTest {};
class SettingsSaveFailureTest : public velmora::testing::DatabaseTest {};

TEST_F(SettingsDefaultsTest, NewDatabaseReadsTheDefaults) {
  auto s = db().GetSettings(ctx());
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->ScanIntervalMin, 30);
  EXPECT_EQ(s->VideosPerScan, 50);
  EXPECT_TRUE(s->HookEnabled);
  EXPECT_EQ(s->HookSeconds, 4.5);
  EXPECT_EQ(s->TelegramToken, "");
  EXPECT_EQ(s->TelegramChatID, "");
  EXPECT_EQ(s->TelegramAdminChatID, "");
  EXPECT_EQ(s->ReportAt, "22:00");
  EXPECT_EQ(s->DigestTopN, 20);
  EXPECT_EQ(s->InstantGain, 100000);
  EXPECT_TRUE(s->ToastEnabled);
  EXPECT_TRUE(s->SoundEnabled);
  EXPECT_TRUE(s->Autostart);
  EXPECT_TRUE(s->HealthAlerts);
  EXPECT_EQ(s->YtDlpPath, "");
  EXPECT_EQ(s->FfmpegPath, "");
  EXPECT_EQ(s->WhisperPath, "");
  EXPECT_EQ(s->WhisperModel, "");
  EXPECT_EQ(s->MinFreeDiskMB, 1024);
  EXPECT_EQ(*s, Settings{});
  EXPECT_EQ(s->EffectiveIntervalMin(), 1440);
}

TEST_F(SettingsStoreTest, SavedSettingsReadBackAndLeaveOtherKeysAlone) {
  Settings in;
  in.ScanIntervalMin = 45;
  in.VideosPerScan = 0;
  in.HookEnabled = false;
  in.HookSeconds = 0.1;
  in.TelegramToken = "123:ABC";
  in.TelegramChatID = "-100200";
  in.TelegramAdminChatID = "42";
  in.ReportAt = "";
  in.DigestTopN = 7;
  in.InstantGain = 9000000000LL;
  in.ToastEnabled = false;
  in.SoundEnabled = true;
  in.Autostart = false;
  in.HealthAlerts = false;
  in.YtDlpPath = "C:\\Công cụ\\yt-dlp.exe ";
  in.FfmpegPath = "/usr/bin/ffmpeg";
  in.WhisperPath = "'; DROP TABLE settings; --";
  in.WhisperModel = "ggml-base.bin";
  in.YtDlpProxy = "socks5://ban:mật khẩu@127.0.0.1:1080";
  in.YtDlpCookiesFile = "/home/ban/cookies.txt";
  in.MinFreeDiskMB = 0;
  ASSERT_TRUE(db().SaveSettings(ctx(), in));

  auto out = db().GetSettings(ctx());
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, in);
  EXPECT_EQ(out->EffectiveIntervalMin(), 45);  // no daily clock

  auto followup = db().GetRaw(ctx(), "telegram_hook_followup");
  ASSERT_TRUE(followup);
  EXPECT_EQ(*followup, "true");
  auto count = db().pool().Exec(ctx(), "SELECT count(*) FROM settings");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->Int64(0, 0), 22);  // the 21 keys of the record + the unused seeded one
}

TEST_F(SettingsStoreTest, WritesHookSecondsAsAPlainDecimal) {
  const std::pair<double, const char*> cases[] = {
      {4.5, "4.5"}, {5, "5"}, {0.1, "0.1"}, {15, "15"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}};
  for (const auto& [value, text] : cases) {
    Settings s;
    s.HookSeconds = value;
    ASSERT_TRUE(db().SaveSettings(ctx(), s));
    auto raw = db().GetRaw(ctx(), "hook_seconds");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, text);
    auto back = db().GetSettings(ctx());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->HookSeconds, value);
  }
}

TEST_F(SettingsStoreTest, OddStoredValuesReadByTheRules) {
  struct Case {
    const char* key;
    const char* stored;  // nullptr = row absent
    std::function<bool(const Settings&)> check;
  };
  const Case cases[] = {
      {"hook_enabled", "FALSE", [](const Settings& s) { return s.HookEnabled; }},
      {"hook_enabled", "0", [](const Settings& s) { return !s.HookEnabled; }},
      {"hook_enabled", "false", [](const Settings& s) { return !s.HookEnabled; }},
      {"hook_enabled", "1", [](const Settings& s) { return s.HookEnabled; }},
      {"hook_enabled", "yes", [](const Settings& s) { return s.HookEnabled; }},
      {"hook_enabled", "", [](const Settings& s) { return s.HookEnabled; }},
      {"autostart", nullptr, [](const Settings& s) { return s.Autostart; }},
      {"scan_interval_min", "3",
       [](const Settings& s) { return s.ScanIntervalMin == 3 && s.EffectiveIntervalMin() == 30; }},
      {"scan_interval_min", "abc", [](const Settings& s) { return s.ScanIntervalMin == 30; }},
      {"scan_interval_min", "+7", [](const Settings& s) { return s.ScanIntervalMin == 7; }},
      {"scan_interval_min", "-7", [](const Settings& s) { return s.ScanIntervalMin == -7; }},
      {"scan_interval_min", "7.0", [](const Settings& s) { return s.ScanIntervalMin == 30; }},
      {"scan_interval_min", " 7", [](const Settings& s) { return s.ScanIntervalMin == 30; }},
      {"scan_interval_min", "", [](const Settings& s) { return s.ScanIntervalMin == 30; }},
      {"instant_gain", "9000000000", [](const Settings& s) { return s.InstantGain == 9000000000LL; }},
      {"digest_top_n", nullptr, [](const Settings& s) { return s.DigestTopN == 20; }},
      {"hook_seconds", "abc", [](const Settings& s) { return s.HookSeconds == 4.5; }},
      {"hook_seconds", "2", [](const Settings& s) { return s.HookSeconds == 2; }},
      {"hook_seconds", "+6.25", [](const Settings& s) { return s.HookSeconds == 6.25; }},
      {"report_at", nullptr, [](const Settings& s) { return s.ReportAt == "22:00"; }},
      {"report_at", "", [](const Settings& s) { return s.ReportAt.empty() && !s.Daily().ok; }},
      {"report_at", "25:00", [](const Settings& s) { return s.ReportAt == "25:00" && !s.Daily().ok; }},
      {"telegram_admin_chat_id", nullptr, [](const Settings& s) { return s.TelegramAdminChatID.empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.stored ? "\"" + std::string(c.stored) + "\"" : "absent"));
    ASSERT_TRUE(db().pool().Exec(ctx(), "DELETE FROM settings"));
    if (c.stored) {
      ASSERT_TRUE(db().SetRaw(ctx(), c.key, c.stored));
      if (std::string_view(c.key) == "scan_interval_min") {
        ASSERT_TRUE(db().SetRaw(ctx(), "report_at", ""));
      }
    }
    auto s = db().GetSettings(ctx());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(c.check(*s)) << nlohmann::json(*s).dump();
  }
}

TEST_F(SettingsStoreTest, RawKeysReadEmptyWhenAbsentAndAreReplaced) {
  auto absent = db().GetRaw(ctx(), "health_ch_17");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, "");
  ASSERT_TRUE(db().SetRaw(ctx(), "health_ch_17", "2025-01-02T03:04:05+07:00"));
  ASSERT_TRUE(db().SetRaw(ctx(), "health_ch_17", "2025-02-02T03:04:05+07:00"));
  auto v = db().GetRaw(ctx(), "health_ch_17");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "2025-02-02T03:04:05+07:00");
}

TEST_F(SettingsSaveFailureTest, AFailedSaveReturnsTheErrorAndChangesNothing) {
  ASSERT_TRUE(db().pool().ExecScript(
      ctx(), "ALTER TABLE settings ADD CONSTRAINT no_boom CHECK (key <> 'report_at' OR value <> 'boom')"));
  Settings s;
  s.ScanIntervalMin = 99;
  s.ReportAt = "boom";
  auto r = db().SaveSettings(ctx(), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sqlstate, "23514");
  auto now = db().GetSettings(ctx());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->ScanIntervalMin, 30);  // the whole batch is one unit
  ASSERT_TRUE(db().pool().ExecScript(ctx(), "ALTER TABLE settings DROP CONSTRAINT no_boom"));
}

}  // namespace
}  // namespace velmora::db
