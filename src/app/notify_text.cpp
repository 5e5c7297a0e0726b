#include "app/notify_text.h"

#include <algorithm>
#include <unordered_set>

namespace velmora::app {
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

// The next character of `s` at `pos`, never running past the end.
size_t NextLen(std::string_view s, size_t pos) {
  size_t len = SeqLen(static_cast<unsigned char>(s[pos]));
  return std::min(len, s.size() - pos);
}

}  // namespace

std::string htmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string truncateRunes(std::string_view s, size_t n) {
  size_t pos = 0;
  size_t count = 0;
  while (pos < s.size() && count < n) {
    pos += NextLen(s, pos);
    ++count;
  }
  if (pos >= s.size()) return std::string(s);
  return std::string(s.substr(0, pos)) + "…";
}

std::string bmpOnly(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t len = NextLen(s, pos);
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

}  // namespace velmora::app
