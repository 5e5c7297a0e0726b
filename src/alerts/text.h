#pragma once
// Small helpers of the alert texts: what the desktop notification area can
// show, and id lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::alerts {

// Drops every character above U+FFFF (emoji outside the Basic Multilingual
// Plane), which the desktop notification area cannot show.
std::string bmpOnly(std::string_view s);

// Drops repeated ids, keeping the first occurrence of each in order.
std::vector<int64_t> uniqueIDs(const std::vector<int64_t>& ids);

}  // namespace velmora::alerts
