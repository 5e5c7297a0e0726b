#pragma once
// Trend rules and the alerts they raise, as the store reads them and the
// bridge sends them. An unset rule condition is std::nullopt (JSON null,
// SQL NULL).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/video.h"

namespace velmora::model {

struct Rule {
  int64_t ID = 0;  // 0 for a rule not stored yet
  std::string Name;
  bool Enabled = false;
  std::optional<int> MaxAgeHours;         // posted less than N hours ago
  std::optional<int64_t> MinLikes;        // at least N likes
  std::optional<int64_t> MinViews;        // at least N views
  std::optional<int64_t> MinComments;     // at least N comments
  std::optional<double> MinLikeVelocity;  // at least N likes per hour
  std::optional<int> MinAgeHours;         // posted at least N hours ago
  std::optional<int64_t> MinViewGain;     // views gained over the window
  std::optional<int> ViewGainHours;       // that window; 24 when unset
  TimePoint CreatedAt{};
  bool operator==(const Rule&) const = default;
};

struct Alert {
  int64_t ID = 0;
  int64_t VideoID = 0;
  int64_t RuleID = 0;
  std::string RuleName;
  std::string RuleDesc;
  TimePoint TriggeredAt{};  // the last (re-)fire
  int64_t Views = 0;        // counters at the last fire
  int64_t Likes = 0;
  double Velocity = 0;
  double AgeHours = 0;
  int64_t ViewGain = 0;
  int ViewGainHours = 0;  // the rule's window for gain rules, else 0
  int FireCount = 0;
  std::string TelegramStatus;
  std::string TelegramError;
  bool Seen = false;
  // Its Telegram message is on its way now; not stored, filled in from the
  // notifications service for the page.
  bool TelegramSending = false;
  ::velmora::model::Video Video;  // the alerted video as it is now
  bool operator==(const Alert&) const = default;
};

struct AlertFilter {
  bool UnseenOnly = false;
  int Days = 0;  // 0 = any time
  int Limit = 0;
  bool operator==(const AlertFilter&) const = default;
};

void to_json(nlohmann::json& j, const Rule& r);
void from_json(const nlohmann::json& j, Rule& r);
void to_json(nlohmann::json& j, const Alert& a);
void from_json(const nlohmann::json& j, Alert& a);
void to_json(nlohmann::json& j, const AlertFilter& f);
void from_json(const nlohmann::json& j, AlertFilter& f);

}  // namespace velmora::model
