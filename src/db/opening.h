#pragma once
// The opening words of a transcript, as the script-group lists show it.
#include <string>
#include <string_view>

namespace velmora::db {

// The first `n` words of `text` (split at runs of white space, ASCII or
// Unicode) joined with single spaces; every word when there are fewer.
std::string Opening(std::string_view text, int n);

}  // namespace velmora::db
