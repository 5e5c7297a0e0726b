#pragma once
// A/B pairs: two different scripts (two 0.95 groups) whose bodies match
// while their openings differ, with the better performer named by average
// views — which opening worked better.
#include <cstdint>
#include <string>
#include <vector>

#include "model/analysis.h"
#include "model/hooks.h"

namespace velmora::analysis {

inline constexpr int kOpeningTokens = 30;
inline constexpr double kMinBodySim = 0.75;
inline constexpr double kMaxHookSim = 0.65;
inline constexpr int kSideHookWords = 25;
// Groups stored at this threshold or above are scripts for A/B pairs.
inline constexpr double kScriptThreshold = 0.9;

struct Script {
  int64_t ID = 0;  // the stored script group's id
  std::vector<std::string> Tokens;
  int NVideos = 0;
  int64_t TotalViews = 0;
  int64_t AvgViews = 0;
};

struct Pair {
  int Win = 0;   // positions in the script list
  int Lose = 0;
  double BodySim = 0;
  double HookSim = 0;
  double Ratio = 0;
  bool operator==(const Pair&) const = default;
};

// Pairs of scripts longer than the opening whose bodies (after the first
// 30 tokens) reach 0.75 and whose openings stay at or under 0.65, the most
// similar bodies first.
std::vector<Pair> FindABPairs(const std::vector<Script>& scripts);

// The pairs among stored groups (as the store lists them, each with its
// representative's transcript as text): groups at 0.9 or above with text.
std::vector<model::ABPair> ABPairsFor(const std::vector<model::ScriptGroup>& groups);

// How one stored group is shown in a pair: its representative video (caption
// and address looked up among the group's videos), the first 25 words of
// its text and the text's hook label.
model::ABSide side(const model::ScriptGroup& group);

}  // namespace velmora::analysis
