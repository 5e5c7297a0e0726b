// Schedule helpers and the bridge form of the settings record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/settings.h"

namespace velmora::model {
namespace {

using namespace std::chrono;

TEST(ParseClockTest, AcceptsHoursAndMinutesOnly) {
  struct Case {
    const char* text;
    int hour, minute;
    bool ok;
  };
  const Case cases[] = {
      {" 7:05 ", 7, 5, true}, {"22:00", 22, 0, true}, {"0:0", 0, 0, true}, {"23:59", 23, 59, true},
      {"\t07:5\n", 7, 5, true}, {"+7:05", 7, 5, true}, {"-0:00", 0, 0, true},
      {"24:00", 0, 0, false}, {"7:60", 0, 0, false}, {"-1:00", 0, 0, false}, {"7:05:00", 0, 0, false},
      {"7h05", 0, 0, false}, {"22 : 00", 0, 0, false}, {"", 0, 0, false}, {":", 0, 0, false},
      {"7:", 0, 0, false}, {"7", 0, 0, false}, {"7.5:00", 0, 0, false}, {"++7:00", 0, 0, false},
  };
  for (const auto& c : cases) {
    auto got = ParseClock(c.text);
    EXPECT_EQ(got.ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(got.hour, c.hour) << '"' << c.text << '"';
    EXPECT_EQ(got.minute, c.minute) << '"' << c.text << '"';
  }
}

TEST(SettingsTest, EffectiveIntervalFollowsTheDailyClock) {
  struct Case {
    const char* report_at;
    int interval;
    int want;
  };
  const Case cases[] = {
      {"22:00", 10, 1440}, {"", 10, 10}, {"", 5, 5}, {"", 3, 30}, {"", 0, 30}, {"bad", 45, 45}, {" 6:30 ", 3, 1440},
  };
  for (const auto& c : cases) {
    Settings s;
    s.ReportAt = c.report_at;
    s.ScanIntervalMin = c.interval;
    EXPECT_EQ(s.EffectiveIntervalMin(), c.want) << c.report_at << " / " << c.interval;
  }
  Settings s;
  s.ReportAt = " 6:30 ";
  EXPECT_EQ(s.Daily().hour, 6);
  EXPECT_EQ(s.Daily().minute, 30);
}

TEST(SettingsTest, AdminChatFallsBackToTheMainChat) {
  Settings s;
  s.TelegramChatID = " -100 ";
  s.TelegramAdminChatID = "   ";
  EXPECT_EQ(s.AdminChat(), " -100 ");
  s.TelegramAdminChatID = " 42\t";
  EXPECT_EQ(s.AdminChat(), "42");
}

TEST(NextClockTest, GivesTheNextOccurrenceStrictlyAfter) {
  const auto day = sys_days(year(2025) / 3 / 10);
  struct Case {
    const char* name;
    system_clock::time_point t;
    int hour, minute;
    minutes offset;
    system_clock::time_point want;
  };
  const Case cases[] = {
      {"at the clock: next day", day + 22h, 22, 0, 0min, day + days(1) + 22h},
      {"a minute before: same day", day + 21h + 59min, 22, 0, 0min, day + 22h},
      {"just after: next day", day + 22h + 1s, 22, 0, 0min, day + days(1) + 22h},
      {"early morning", day + 1h, 0, 30, 0min, day + days(1) + 30min},
      // 16:00 UTC is 23:00 at +7: the next 22:00 there is 15:00 UTC tomorrow.
      {"east of UTC", day + 16h, 22, 0, 7h, day + days(1) + 15h},
      // 14:00 UTC is 21:00 at +7: 22:00 there is 15:00 UTC today.
      {"east of UTC, same day", day + 14h, 22, 0, 7h, day + 15h},
      // 02:00 UTC on the 10th is 21:00 on the 9th at -5: 22:00 there is 03:00 UTC.
      {"west of UTC, date behind", day + 2h, 22, 0, -5h, day + 3h},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextClock(c.t, c.hour, c.minute, c.offset), c.want) << c.name;
  }
}

TEST(SettingsJsonTest, RoundTripsEveryKey) {
  Settings s;
  s.ScanIntervalMin = 15;
  s.VideosPerScan = 0;
  s.HookEnabled = false;
  s.HookSeconds = 3.25;
  s.TelegramToken = "t";
  s.TelegramChatID = "c";
  s.TelegramAdminChatID = "a";
  s.ReportAt = "";
  s.DigestTopN = 5;
  s.InstantGain = 9000000000LL;
  s.ToastEnabled = false;
  s.SoundEnabled = false;
  s.Autostart = false;
  s.HealthAlerts = false;
  s.YtDlpPath = "y";
  s.FfmpegPath = "f";
  s.WhisperPath = "w";
  s.WhisperModel = "m";
  s.YtDlpProxy = "socks5://u:p@h:1";
  s.YtDlpCookiesFile = "c.txt";
  s.MinFreeDiskMB = 2048;
  nlohmann::json j = s;
  EXPECT_EQ(j.size(), 21u);
  for (const char* key : {"scan_interval_min", "videos_per_scan", "hook_enabled", "hook_seconds", "telegram_token",
                          "telegram_chat_id", "telegram_admin_chat_id", "report_at", "digest_top_n", "instant_gain",
                          "toast_enabled", "sound_enabled", "autostart", "health_alerts", "ytdlp_path",
                          "ffmpeg_path", "whisper_path", "whisper_model", "ytdlp_proxy", "ytdlp_cookies_file",
                          "min_free_disk_mb"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["instant_gain"], 9000000000LL);
  EXPECT_EQ(j.get<Settings>(), s);
  EXPECT_EQ(nlohmann::json::parse(j.dump()).get<Settings>(), s);
}

TEST(SettingsJsonTest, MissingKeysDecodeToZeroValues) {
  auto s = nlohmann::json::parse(R"({"scan_interval_min": 10, "report_at": "6:00", "hook_seconds": null})")
               .get<Settings>();
  EXPECT_EQ(s.ScanIntervalMin, 10);
  EXPECT_EQ(s.ReportAt, "6:00");
  EXPECT_EQ(s.VideosPerScan, 0);
  EXPECT_FALSE(s.HookEnabled);
  EXPECT_EQ(s.HookSeconds, 0);
  EXPECT_EQ(s.DigestTopN, 0);
  EXPECT_EQ(s.InstantGain, 0);
  EXPECT_FALSE(s.ToastEnabled);
  EXPECT_FALSE(s.Autostart);
  EXPECT_EQ(s.TelegramToken, "");

  EXPECT_EQ(nlohmann::json::object().get<Settings>().ScanIntervalMin, 0);
}

TEST(SettingsJsonTest, WrongTypesAreErrorsNamingTheField) {
  struct Case {
    const char* text;
    const char* message;  // what the user reads, after the library's prefix
  };
  const Case cases[] = {
      {R"({"scan_interval_min": "abc"})", R"(trường "scan_interval_min" phải là số nguyên, không phải "abc")"},
      {R"({"scan_interval_min": 4.5})", R"(trường "scan_interval_min" phải là số nguyên, không phải 4.5)"},
      {R"({"scan_interval_min": 99999999999})",
       R"(trường "scan_interval_min" phải là số nguyên, không phải 99999999999)"},
      {R"({"hook_enabled": 1})", R"(trường "hook_enabled" phải là true hoặc false, không phải 1)"},
      {R"({"hook_seconds": "4.5"})", R"(trường "hook_seconds" phải là một số, không phải "4.5")"},
      {R"({"telegram_token": 5})", R"(trường "telegram_token" phải là một chuỗi chữ, không phải 5)"},
      {R"({"instant_gain": true})", R"(trường "instant_gain" phải là số nguyên, không phải true)"},
      {R"([1, 2])", "cài đặt phải là một đối tượng JSON, không phải array"},
      {R"("text")", "cài đặt phải là một đối tượng JSON, không phải string"},
  };
  for (const auto& c : cases) {
    auto j = nlohmann::json::parse(c.text);
    try {
      (void)j.get<Settings>();
      ADD_FAILURE() << c.text << " decoded";
    } catch (const nlohmann::json::type_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("[json.exception.type_error.302] ") + c.message) << c.text;
    }
  }
  // A whole number written with a fraction is still a whole number.
  EXPECT_EQ(nlohmann::json::parse(R"({"digest_top_n": 20.0})").get<Settings>().DigestTopN, 20);
}

}  // namespace
}  // namespace velmora::model
