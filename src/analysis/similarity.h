#pragma once
// Word-level similarity of transcripts: the Ratcliff–Obershelp "gestalt"
// ratio exactly as Python's difflib.SequenceMatcher(None, a, b).ratio()
// computes it (no junk predicate, automatic popular-token rule on), because
// the clustering thresholds were tuned against those very numbers. Every
// tie-break of difflib's longest-match search is reproduced, so results are
// bit-for-bit the same doubles.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::analysis {

// NFC, lower case (code point by code point), then the runs between Unicode
// white space. Invalid UTF-8 bytes read as U+FFFD.
std::vector<std::string> Tokens(std::string_view text);

// 2·M / (len a + len b), where M counts the tokens of difflib's matching
// blocks; 1.0 for two empty lists. Not symmetric: the popular-token rule
// (a token making up more than 1 % of a list of 200 or more cannot start a
// match) looks at `b` only.
double Ratio(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace velmora::analysis
