#include "analysis/words.h"

#include <utf8proc.h>

namespace velmora::analysis {
namespace {

// Byte length of the white-space character at text[i], or 0.
size_t SpaceAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return IsSpace(c) ? 1 : 0;
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  return n > 0 && IsSpace(cp) ? static_cast<size_t>(n) : 0;
}

}  // namespace

bool IsSpace(int32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> Words(std::string_view text, int limit) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size() && (limit < 0 || static_cast<int>(out.size()) < limit)) {
    if (size_t w = SpaceAt(text, i)) {
      i += w;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && SpaceAt(text, i) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

int CountWords(std::string_view text) { return static_cast<int>(Words(text).size()); }

}  // namespace velmora::analysis
