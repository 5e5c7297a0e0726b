#pragma once
// The scan scheduler's live status as the user interface, the daily report
// and the health monitor read it.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace velmora::model {

struct ScanStatus {
  bool Running = false;
  // The channel being scanned; " (thử lại)" is appended in the retry pass
  // and "(chờ mạng…)" stands here while the network is awaited.
  std::string CurrentHandle;
  // Channels finished in the first pass, and channels selected, of the
  // current or last run.
  int Done = 0;
  int Total = 0;
  std::optional<std::chrono::system_clock::time_point> NextAt;
  std::optional<std::chrono::system_clock::time_point> LastRunAt;
  int IntervalMin = 0;
  int DeepLimit = 0;
  bool operator==(const ScanStatus&) const = default;
};

void to_json(nlohmann::json& j, const ScanStatus& s);
void from_json(const nlohmann::json& j, ScanStatus& s);

}  // namespace velmora::model
