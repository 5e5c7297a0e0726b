#include "alerts/text.h"

#include <algorithm>
#include <unordered_set>

namespace velmora::alerts {
namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead`. Stray
// continuation bytes and invalid leads count as one byte, so malformed text
// is still walked to its end.
size_t SeqLen(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

}  // namespace

std::string bmpOnly(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t len = std::min(SeqLen(static_cast<unsigned char>(s[pos])), s.size() - pos);
    // Four-byte sequences are exactly the code points above U+FFFF.
    if (len != 4) out.append(s.substr(pos, len));
    pos += len;
  }
  return out;
}

std::vector<int64_t> uniqueIDs(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  out.reserve(ids.size());
  std::unordered_set<int64_t> seen;
  for (int64_t id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace velmora::alerts
