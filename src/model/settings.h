#pragma once
// The user's settings and the daily-clock helpers.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora::model {

struct Settings {
  int ScanIntervalMin = 30;
  int VideosPerScan = 50;
  bool HookEnabled = true;
  double HookSeconds = 4.5;
  std::string TelegramToken;
  std::string TelegramChatID;
  std::string TelegramAdminChatID;
  std::string ReportAt = "22:00";
  int DigestTopN = 20;
  int64_t InstantGain = 100000;
  bool ToastEnabled = true;
  bool SoundEnabled = true;
  bool Autostart = true;
  bool HealthAlerts = true;
  std::string YtDlpPath;
  std::string FfmpegPath;
  std::string WhisperPath;
  std::string WhisperModel;
  // How yt-dlp reaches TikTok: a proxy address (http, https, socks5 or
  // socks5h URL) and a Netscape cookies.txt file; empty for none.
  std::string YtDlpProxy;
  std::string YtDlpCookiesFile;
  // Free space the data folder's disk must keep: below it scans and
  // backups are skipped, so the database never fills the disk. In MB;
  // 0 = no check.
  int MinFreeDiskMB = 1024;

  struct Clock {
    int hour = 0;
    int minute = 0;
    bool ok = false;
  };
  // ParseClock of ReportAt.
  Clock Daily() const;
  // Minutes between full scan runs.
  int EffectiveIntervalMin() const;
  // The chat for health messages.
  std::string AdminChat() const;

  bool operator==(const Settings&) const = default;
};

// "H:MM" with optional surrounding white space; hour 0..23, minute 0..59.
Settings::Clock ParseClock(const std::string& text);

// The next time strictly after `t` at hour:minute in the zone whose offset
// from UTC at `t` is given (0 = UTC).
std::chrono::system_clock::time_point NextClock(std::chrono::system_clock::time_point t,
                                                int hour, int minute,
                                                std::chrono::minutes utc_offset = {});

// Settings as the bridge sends them: every key present; missing keys take
// zero values (false, 0, empty text) when decoding.
void to_json(nlohmann::json& j, const Settings& s);
void from_json(const nlohmann::json& j, Settings& s);

}  // namespace velmora::model
