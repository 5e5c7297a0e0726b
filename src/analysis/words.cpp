/*
 * Counts by splitting the text with Words, then sizing the list.
 */
#include "analysis/words.h"

namespace velmora::analysis {

int CountWords(std::string_view text) { return static_cast<int>(Words(text).size()); }

}  // namespace velmora::analysis
