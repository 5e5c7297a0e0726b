#include "model/settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::model {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal integer with an optional sign and nothing else.
bool ParseInt(std::string_view s, int& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// --- JSON: a missing (or null) key decodes to the zero value; a value of
// the wrong type is an error, not a silent conversion.

// The user reads this text when a saved value has the wrong type, so it
// names the field and what it got.
[[noreturn]] void BadField(const char* key, std::string_view want, const nlohmann::json& v) {
  throw nlohmann::json::type_error::create(
      302, std::string("trường \"") + key + "\" phải là " + std::string(want) + ", không phải " + v.dump(), &v);
}

const nlohmann::json* Member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
T IntegerAt(const nlohmann::json& j, const char* key) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else {
      auto i = v->get<int64_t>();
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    }
  } else if (v->is_number_float()) {
    // 30.0 is still a whole number; 4.7 is not.
    double d = v->get<double>();
    if (std::trunc(d) == d && d >= double(std::numeric_limits<T>::min()) &&
        d < -double(std::numeric_limits<T>::min()))
      return static_cast<T>(d);
  }
  BadField(key, "số nguyên", *v);
}

double NumberAt(const nlohmann::json& j, const char* key) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return 0;
  if (!v->is_number()) {
    BadField(key, "một số", *v);
  }
  return v->get<double>();
}

bool BoolAt(const nlohmann::json& j, const char* key) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return false;
  if (!v->is_boolean()) BadField(key, "true hoặc false", *v);
  return v->get<bool>();
}

std::string TextAt(const nlohmann::json& j, const char* key) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return {};
  if (!v->is_string()) BadField(key, "một chuỗi chữ", *v);
  return v->get<std::string>();
}

}  // namespace

Settings::Clock ParseClock(const std::string& text) {
  std::string_view s = Trim(text);
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return {};
  int hour = 0, minute = 0;
  if (!ParseInt(s.substr(0, colon), hour) || !ParseInt(s.substr(colon + 1), minute)) return {};
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return {};
  return Settings::Clock{hour, minute, true};
}

Settings::Clock Settings::Daily() const { return ParseClock(ReportAt); }

int Settings::EffectiveIntervalMin() const {
  if (Daily().ok) return 1440;
  if (ScanIntervalMin >= 5) return ScanIntervalMin;
  return 30;
}

std::string Settings::AdminChat() const {
  std::string_view admin = Trim(TelegramAdminChatID);
  if (!admin.empty()) return std::string(admin);
  return TelegramChatID;
}

std::chrono::system_clock::time_point NextClock(std::chrono::system_clock::time_point t, int hour,
                                                int minute, std::chrono::minutes utc_offset) {
  // Work on the wall clock of the zone, then shift back to UTC.
  auto local = t + utc_offset;
  auto day = floor<days>(local);
  auto at = day + hours(hour) + minutes(minute);
  if (at <= local) at += days(1);
  return at - utc_offset;
}

void to_json(nlohmann::json& j, const Settings& s) {
  j = nlohmann::json{
      {"scan_interval_min", s.ScanIntervalMin},
      {"videos_per_scan", s.VideosPerScan},
      {"hook_enabled", s.HookEnabled},
      {"hook_seconds", s.HookSeconds},
      {"telegram_token", s.TelegramToken},
      {"telegram_chat_id", s.TelegramChatID},
      {"telegram_admin_chat_id", s.TelegramAdminChatID},
      {"report_at", s.ReportAt},
      {"digest_top_n", s.DigestTopN},
      {"instant_gain", s.InstantGain},
      {"toast_enabled", s.ToastEnabled},
      {"sound_enabled", s.SoundEnabled},
      {"autostart", s.Autostart},
      {"health_alerts", s.HealthAlerts},
      {"ytdlp_path", s.YtDlpPath},
      {"ffmpeg_path", s.FfmpegPath},
      {"whisper_path", s.WhisperPath},
      {"whisper_model", s.WhisperModel},
  };
}

void from_json(const nlohmann::json& j, Settings& s) {
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(
        302, "cài đặt phải là một đối tượng JSON, không phải " + std::string(j.type_name()), &j);
  }
  s.ScanIntervalMin = IntegerAt<int>(j, "scan_interval_min");
  s.VideosPerScan = IntegerAt<int>(j, "videos_per_scan");
  s.HookEnabled = BoolAt(j, "hook_enabled");
  s.HookSeconds = NumberAt(j, "hook_seconds");
  s.TelegramToken = TextAt(j, "telegram_token");
  s.TelegramChatID = TextAt(j, "telegram_chat_id");
  s.TelegramAdminChatID = TextAt(j, "telegram_admin_chat_id");
  s.ReportAt = TextAt(j, "report_at");
  s.DigestTopN = IntegerAt<int>(j, "digest_top_n");
  s.InstantGain = IntegerAt<int64_t>(j, "instant_gain");
  s.ToastEnabled = BoolAt(j, "toast_enabled");
  s.SoundEnabled = BoolAt(j, "sound_enabled");
  s.Autostart = BoolAt(j, "autostart");
  s.HealthAlerts = BoolAt(j, "health_alerts");
  s.YtDlpPath = TextAt(j, "ytdlp_path");
  s.FfmpegPath = TextAt(j, "ffmpeg_path");
  s.WhisperPath = TextAt(j, "whisper_path");
  s.WhisperModel = TextAt(j, "whisper_model");
}

}  // namespace velmora::model
