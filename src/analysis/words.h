#pragma once
// Words of a text as written: the runs between Unicode white space, with
// nothing normalised (the hook shown beside an A/B pair, the word count
// stored with a transcript).
#include <string_view>

#include "base/strings.h"

namespace velmora::analysis {

using velmora::IsSpace;
using velmora::Words;

int CountWords(std::string_view text);

}  // namespace velmora::analysis
