#pragma once
// Sorts a hook (or any opening text) into one of ten ways a short
// Vietnamese video opens, or "Khác". The labels are stored with each hook,
// counted in the statistics and written into exports.
#include <span>
#include <string>
#include <string_view>

namespace velmora::hook {

// The label when no pattern matches.
inline constexpr std::string_view kOtherLabel = "Khác";

// The label of the first pattern, in a fixed order, that the first 14 words
// of the normalised text pass.
std::string Classify(std::string_view text);

// Whether `text` contains at least one of the phrases.
bool anyOf(std::string_view text, std::span<const std::string_view> phrases);

}  // namespace velmora::hook
