#pragma once
// Words of a text as written: the runs between Unicode white space, with
// nothing normalised (the hook shown beside an A/B pair, the word count
// stored with a transcript).
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::analysis {

// Unicode's White_Space property.
bool IsSpace(int32_t code_point);

// At most `limit` words (every word when limit < 0), in order. Bytes that
// are not valid UTF-8 count as word characters.
std::vector<std::string_view> Words(std::string_view text, int limit = -1);

int CountWords(std::string_view text);

}  // namespace velmora::analysis
