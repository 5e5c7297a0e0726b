#include "model/settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/timefmt.h"
#include "model/settings_fields.h"

namespace velmora::model {
namespace {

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

void Read(const nlohmann::json& j, const char* key, int& out) { out = IntegerAt<int>(j, key); }
void Read(const nlohmann::json& j, const char* key, int64_t& out) { out = IntegerAt<int64_t>(j, key); }
void Read(const nlohmann::json& j, const char* key, double& out) { out = NumberAt(j, key); }
void Read(const nlohmann::json& j, const char* key, bool& out) { out = BoolAt(j, key); }
void Read(const nlohmann::json& j, const char* key, std::string& out) { out = TextAt(j, key); }

}  // namespace

Settings::Clock ParseClock(const std::string& text) {
  const std::string trimmed = Trim(text);
  std::string_view s = trimmed;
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
  std::string admin = Trim(TelegramAdminChatID);
  if (!admin.empty()) return admin;
  return TelegramChatID;
}

std::chrono::system_clock::time_point NextClock(std::chrono::system_clock::time_point t, int hour,
                                                int minute, std::chrono::minutes utc_offset) {
  return NextLocalClock(t, hour, minute, [utc_offset](std::chrono::system_clock::time_point) { return utc_offset; });
}

void to_json(nlohmann::json& j, const Settings& s) {
  j = nlohmann::json::object();
  ForEachSettingsField([&](const auto& f) { j[f.key] = s.*f.member; });
}

void from_json(const nlohmann::json& j, Settings& s) {
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(
        302, "cài đặt phải là một đối tượng JSON, không phải " + std::string(j.type_name()), &j);
  }
  ForEachSettingsField([&](const auto& f) { Read(j, f.key, s.*f.member); });
}

}  // namespace velmora::model
