#pragma once
// The two kinds of file an older data folder holds: one raw file per
// channel (raw/<name>.json) and the optional channels.json beside raw.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::importer {

// One video of a raw file. Absent and null keys leave the zero value.
struct RawVideo {
  std::string ID;  // decimal digits exactly as written; '' when absent
  std::string Title;
  int64_t Timestamp = 0;  // Unix seconds
  int64_t ViewCount = 0;
  int64_t LikeCount = 0;
  int64_t CommentCount = 0;
  int64_t RepostCount = 0;
  int64_t SaveCount = 0;
  int Duration = 0;  // whole seconds, fraction dropped
  std::string URL;
  std::string LastSeen;  // read for its type only
};

struct RawFile {
  std::string Handle;
  std::string Name;
  std::string FetchedAt;
  std::vector<RawVideo> Videos;
};

// Decodes a raw file. Types are strict, since a file with a value of the
// wrong type is reported unreadable as a whole:
//  - "id": a JSON number without sign, fraction or exponent, or a string
//    of decimal digits only (no blanks, no sign); its digits are kept as
//    written, however long. An empty string counts as no id.
//  - "timestamp" and the five counters: 64-bit integers; a number written
//    with a fraction or exponent is accepted when its value is whole
//    (1.0e6 reads as 1000000) and refused otherwise. A timestamp beyond
//    what the program's clock can represent (year 2262) is refused.
//  - "duration": any number; the fraction is dropped and the result is
//    kept between 0 and the largest int.
//  - "handle", "name", "fetched_at", "title", "url", "last_seen": strings.
// The error text is the reason alone, without the file's name.
Result<RawFile> DecodeRawFile(std::string_view text);

// The channels.json table: lower-cased "handle" (as written, at-sign and
// blanks kept) to "name"; a later entry for the same handle wins. nullopt
// when the text is not such a file (broken JSON or a wrong type).
std::optional<std::map<std::string, std::string>> DecodeChannelsFile(std::string_view text);

// Lower case code point by code point (UTF-8); bytes that are not valid
// UTF-8 stay as they are.
std::string LowerText(std::string_view s);


}  // namespace velmora::importer
