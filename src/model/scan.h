#pragma once
// The scan scheduler's live status as the user interface, the daily report
// and the health monitor read it.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/video.h"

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
  // Why runs are being skipped (too little free disk space); empty when
  // the last run went ahead.
  std::string Notice;
  bool operator==(const ScanStatus&) const = default;
};

// What AddChannels did with each entry of the pasted text: lower-case
// handles added or already tracked, and entries it could not read (as
// typed, with " — " and the reason for a video link that did not resolve).
struct AddChannelsResult {
  std::vector<std::string> Added;
  std::vector<std::string> Existed;
  std::vector<std::string> Invalid;
  bool operator==(const AddChannelsResult&) const = default;
};

// One video of a quick lookup: what the listing said, caption shortened.
using QuickVideo = VideoIn;

// A listing of a channel that may not be tracked; nothing of it is stored.
struct QuickLookup {
  std::string Handle;
  std::string Name;
  bool Tracked = false;
  int64_t ChannelID = 0;
  int Limit = 0;
  double Seconds = 0;
  std::vector<QuickVideo> Videos;
  bool operator==(const QuickLookup&) const = default;
};

void to_json(nlohmann::json& j, const ScanStatus& s);
void from_json(const nlohmann::json& j, ScanStatus& s);
void to_json(nlohmann::json& j, const AddChannelsResult& r);
void from_json(const nlohmann::json& j, AddChannelsResult& r);
void to_json(nlohmann::json& j, const QuickLookup& q);
void from_json(const nlohmann::json& j, QuickLookup& q);

}  // namespace velmora::model
