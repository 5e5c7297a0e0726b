#pragma once
// Groups a channel's transcripts into scripts: single-linkage clusters of
// documents whose Ratio reaches a threshold (0.95: the same recording
// re-posted or re-cut; 0.80: the same script with edits).
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::analysis {

struct Doc {
  int64_t VideoID = 0;
  int64_t Views = 0;
  std::vector<std::string> Tokens;  // Tokens() of the transcript
};

struct Group {
  std::vector<int> Members;  // positions in the document list, ascending
  int Rep = 0;               // the member with the most tokens (earliest on ties)
  int64_t TotalViews = 0;
  int64_t AvgViews = 0;  // TotalViews / members, rounded toward zero
  bool operator==(const Group&) const = default;
};

// Every document in exactly one group; Ratio(earlier, later) ≥ t links two
// documents. Groups come in the order of their smallest members, members
// ascending.
std::vector<std::vector<int>> Cluster(const std::vector<Doc>& docs, double t);

// The clusters with their representative and figures, most total views
// first (clustering order among equals).
std::vector<Group> BuildGroups(const std::vector<Doc>& docs, double t);

// True when lists of these lengths cannot reach t whatever they hold: even
// a full match of the shorter one, 2·min / (la + lb), stays below t. Two
// lists of which one is empty never reach a positive t.
bool LengthRulesOut(size_t la, size_t lb, double t);

}  // namespace velmora::analysis
