#pragma once
// Channel analysis as the bridge sends it: the live status of the runner
// and the A/B pairs of a channel's scripts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora::model {

using TimePoint = std::chrono::system_clock::time_point;

struct AnalysisStatus {
  bool Running = false;
  // "idle" before any analysis; "transcribe", then "group" while running;
  // "done", "error" or "cancelled" at the end.
  std::string Phase;
  int64_t ChannelID = 0;
  std::string ChannelHandle;
  int TopN = 0;
  int Months = 0;  // 0 = all time
  int Total = 0;
  int Done = 0;
  int OK = 0;
  int Music = 0;
  int Fail = 0;
  int Cached = 0;  // reused stored transcripts, also counted in OK or Music
  std::string Current;  // caption of the video being handled
  int Groups95 = 0;
  int Groups80 = 0;
  std::string Error;
  std::optional<TimePoint> StartedAt;
  std::optional<TimePoint> FinishedAt;
  bool operator==(const AnalysisStatus&) const = default;
};

// One script of an A/B pair, shown by its representative video.
struct ABSide {
  int64_t GroupID = 0;
  int64_t VideoID = 0;
  std::string Caption;
  std::string URL;
  std::string Hook;  // the first 25 words of the script
  std::string Label;
  int NVideos = 0;
  int64_t AvgViews = 0;
  bool operator==(const ABSide&) const = default;
};

// Two scripts with the same body and different openings.
struct ABPair {
  double BodySim = 0;
  double HookSim = 0;
  double Ratio = 0;  // winner's average views over the loser's
  ABSide Win;
  ABSide Lose;
  bool operator==(const ABPair&) const = default;
};

void to_json(nlohmann::json& j, const AnalysisStatus& s);
void from_json(const nlohmann::json& j, AnalysisStatus& s);
void to_json(nlohmann::json& j, const ABSide& s);
void from_json(const nlohmann::json& j, ABSide& s);
void to_json(nlohmann::json& j, const ABPair& p);
void from_json(const nlohmann::json& j, ABPair& p);

}  // namespace velmora::model
