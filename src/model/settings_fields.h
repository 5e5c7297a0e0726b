#pragma once
// The one list of the settings' fields: the key they have on the bridge and
// in the settings table, the member they fill and the bounds a save must
// respect. The JSON mapping, the stored form and the checks before a save
// all walk this list, so a new setting is one line here (and its member,
// whose initializer in model/settings.h is its default).
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "model/settings.h"

namespace velmora::model {

template <class T>
struct SettingsField {
  using Type = T;
  const char* key;
  T Settings::*member;
  // Bounds: `valid` false means a save is refused with `invalid`.
  bool (*valid)(const T&) = nullptr;
  const char* invalid = nullptr;
  // Text kept without surrounding white space when saved.
  bool trim = false;
};

// The largest floor of free disk space a save accepts, in MB.
inline constexpr int kMaxMinFreeDiskMB = 1000000;

namespace settings_fields_detail {
inline bool ClockOrEmpty(const std::string& s) { return s.empty() || ParseClock(s).ok; }
}  // namespace settings_fields_detail

// In the order a save checks them: the first field out of bounds names the
// error.
inline const auto& SettingsFields() {
  using S = Settings;
  static const auto fields = std::make_tuple(
      SettingsField<int>{"scan_interval_min", &S::ScanIntervalMin,
                         [](const int& v) { return v >= 5; }, "chu kỳ quét tối thiểu 5 phút"},
      SettingsField<std::string>{
          "report_at", &S::ReportAt, settings_fields_detail::ClockOrEmpty,
          "giờ gửi báo cáo phải dạng GIỜ:PHÚT, vd 22:00 (để trống = quét theo chu kỳ phút)", true},
      SettingsField<std::string>{"telegram_admin_chat_id", &S::TelegramAdminChatID, nullptr, nullptr, true},
      SettingsField<int>{"videos_per_scan", &S::VideosPerScan,
                         [](const int& v) { return v == 0 || (v >= 10 && v <= 20000); },
                         "số video mỗi lần quét: 0 = toàn kênh, hoặc từ 10 đến 20.000"},
      SettingsField<bool>{"hook_enabled", &S::HookEnabled},
      SettingsField<double>{"hook_seconds", &S::HookSeconds,
                            [](const double& v) { return v >= 1 && v <= 15; },
                            "độ dài hook phải từ 1 đến 15 giây"},
      SettingsField<int>{"digest_top_n", &S::DigestTopN, [](const int& v) { return v >= 1 && v <= 50; },
                         "bảng xếp hạng Telegram: top N phải từ 1 đến 50"},
      SettingsField<int64_t>{"instant_gain", &S::InstantGain,
                             [](const int64_t& v) { return v >= 0; }, "ngưỡng báo ngay phải ≥ 0 (0 = tắt)"},
      SettingsField<std::string>{"telegram_token", &S::TelegramToken, nullptr, nullptr, true},
      SettingsField<std::string>{"telegram_chat_id", &S::TelegramChatID, nullptr, nullptr, true},
      SettingsField<bool>{"toast_enabled", &S::ToastEnabled},
      SettingsField<bool>{"sound_enabled", &S::SoundEnabled},
      SettingsField<bool>{"autostart", &S::Autostart},
      SettingsField<bool>{"health_alerts", &S::HealthAlerts},
      SettingsField<std::string>{"ytdlp_path", &S::YtDlpPath},
      SettingsField<std::string>{"ffmpeg_path", &S::FfmpegPath},
      SettingsField<std::string>{"whisper_path", &S::WhisperPath},
      SettingsField<std::string>{"whisper_model", &S::WhisperModel},
      SettingsField<std::string>{"ytdlp_proxy", &S::YtDlpProxy, nullptr, nullptr, true},
      SettingsField<std::string>{"ytdlp_cookies_file", &S::YtDlpCookiesFile, nullptr, nullptr, true},
      SettingsField<int>{"min_free_disk_mb", &S::MinFreeDiskMB,
                         [](const int& v) { return v >= 0 && v <= kMaxMinFreeDiskMB; },
                         "dung lượng trống tối thiểu phải từ 0 đến 1.000.000 MB (0 = không kiểm tra)"});
  return fields;
}

// Calls `f(field)` for every field, in the list's order.
template <class F>
void ForEachSettingsField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, SettingsFields());
}

}  // namespace velmora::model
