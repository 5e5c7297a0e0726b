#pragma once
// Small text helpers of the notification code: escaping for Telegram's HTML
// mode, cutting by characters rather than bytes, and id lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// Escapes & < > and " for Telegram's HTML mode. The apostrophe stays as it
// is: the texts never put user text inside single-quoted attributes.
std::string htmlEsc(std::string_view s);

// A text of more than `n` characters (code points of UTF-8) becomes its
// first `n` characters followed by "…"; shorter texts come back unchanged.
std::string truncateRunes(std::string_view s, size_t n);

// Drops every character above U+FFFF (emoji outside the Basic Multilingual
// Plane), which the desktop notification area cannot show.
std::string bmpOnly(std::string_view s);

// Drops repeated ids, keeping the first occurrence of each in order.
std::vector<int64_t> uniqueIDs(const std::vector<int64_t>& ids);

}  // namespace velmora::app
