#pragma once
// Hook results, transcripts, script clusters and channel-analysis
// summaries as the store reads them and the bridge sends them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::model {

using TimePoint = std::chrono::system_clock::time_point;

struct HookFilter {
  int64_t ChannelID = 0;  // 0 = every channel
  std::string Label;      // "" = every label
  int Days = 0;           // 0 = any time
  bool OnlyTrending = false;
  int Limit = 0;
  bool operator==(const HookFilter&) const = default;
};

// One hook label over the videos whose hook was found.
struct HookStat {
  std::string Label;
  int Count = 0;
  double AvgViews = 0;
  double AvgLikes = 0;
  int TrendingCount = 0;  // of those, videos with an alert
  std::string Example;    // hook of the most viewed one
  bool operator==(const HookStat&) const = default;
};

struct Transcript {
  int64_t VideoID = 0;
  std::string Text;  // for status "fail", the reason
  std::string Source;
  std::string Status;
  int Words = 0;
  TimePoint CreatedAt{};
  bool operator==(const Transcript&) const = default;
};

// A member of a script group.
struct GroupVideo {
  int64_t ID = 0;
  std::string TikTokID;
  std::string Caption;
  std::string URL;
  std::string ThumbURL;
  int64_t Views = 0;
  TimePoint PostedAt{};
  int Words = 0;       // 0 without a transcript
  std::string Source;  // "" without a transcript
  bool operator==(const GroupVideo&) const = default;
};

// Videos of one channel that share a script at a similarity threshold.
struct ScriptGroup {
  int64_t ID = 0;
  int64_t ChannelID = 0;
  double Threshold = 0;  // 0.95 or 0.80
  int64_t RepVideoID = 0;
  std::string Opening;  // first words of Text
  int Words = 0;
  std::string Text;   // the representative's transcript, "" without one
  std::string Label;  // filled by the bridge, never by the store
  int NVideos = 0;
  int64_t TotalViews = 0;
  int64_t AvgViews = 0;
  std::vector<GroupVideo> Videos;
  TimePoint CreatedAt{};
  bool operator==(const ScriptGroup&) const = default;
};

// The summary of a channel's latest analysis.
struct AnalysisRun {
  int64_t ChannelID = 0;
  int TopN = 0;
  int Months = 0;
  int Total = 0;
  int OK = 0;
  int Music = 0;
  int Fail = 0;
  int Groups95 = 0;
  int Groups80 = 0;
  std::optional<TimePoint> FinishedAt;
  bool operator==(const AnalysisRun&) const = default;
};

void to_json(nlohmann::json& j, const HookFilter& f);
void from_json(const nlohmann::json& j, HookFilter& f);
void to_json(nlohmann::json& j, const HookStat& s);
void from_json(const nlohmann::json& j, HookStat& s);
void to_json(nlohmann::json& j, const Transcript& t);
void from_json(const nlohmann::json& j, Transcript& t);
void to_json(nlohmann::json& j, const GroupVideo& v);
void from_json(const nlohmann::json& j, GroupVideo& v);
void to_json(nlohmann::json& j, const ScriptGroup& g);
void from_json(const nlohmann::json& j, ScriptGroup& g);
void to_json(nlohmann::json& j, const AnalysisRun& r);
void from_json(const nlohmann::json& j, AnalysisRun& r);

}  // namespace velmora::model
