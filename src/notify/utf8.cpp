#include "notify/utf8.h"

#include <utf8proc.h>

namespace velmora::notify {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `pos` and its length in bytes; a byte that does not
// start a valid sequence is one replacement character.
std::pair<char32_t, size_t> Decode(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos);
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) return {kReplacement, 1};
  return {static_cast<char32_t>(cp), static_cast<size_t>(n)};
}

}  // namespace

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    auto [r, n] = Decode(s, pos);
    out.push_back(r);
    pos += n;
  }
  return out;
}

void AppendRune(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  if (n == 0) n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(kReplacement), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string FromRunes(const std::vector<char32_t>& runes, size_t begin, size_t end) {
  if (end > runes.size()) end = runes.size();
  std::string out;
  for (size_t i = begin; i < end; ++i) AppendRune(out, runes[i]);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) pos += Decode(s, pos).second;
  return count;
}

}  // namespace velmora::notify
