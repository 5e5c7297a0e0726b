#include "base/strings.h"

namespace velmora {

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = ValidUTF8Prefix(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool IsSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t SpaceAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return IsSpace(c) ? 1 : 0;
  // Every white-space character past ASCII is two or three bytes long.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  size_t n = ValidUTF8Prefix(s.substr(i));
  if (n < 2) return 0;
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  char32_t cp = n == 2 ? ((c & 0x1F) << 6) | b(1) : ((c & 0x0F) << 12) | (b(1) << 6) | b(2);
  return IsSpace(cp) ? n : 0;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t w = SpaceAt(s, begin);
    if (w == 0) break;
    begin += w;
  }
  // Walk forward remembering where the last non-space character ends, so a
  // multi-byte character is never split from the back.
  size_t end = begin;
  for (size_t pos = begin; pos < s.size();) {
    if (size_t w = SpaceAt(s, pos)) {
      pos += w;
      continue;
    }
    size_t n = ValidUTF8Prefix(s.substr(pos));
    pos += n == 0 ? 1 : n;
    end = pos;
  }
  return std::string(s.substr(begin, end - begin));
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

std::string FirstRunes(std::string_view s, size_t n, std::string_view ellipsis) {
  size_t pos = 0;
  bool clean = true;  // only valid sequences so far: the prefix is copied as bytes
  for (size_t i = 0; i < n && pos < s.size(); ++i) {
    size_t len = ValidUTF8Prefix(s.substr(pos));
    if (len == 0) {
      clean = false;
      len = 1;
    }
    pos += len;
  }
  std::string out = clean ? std::string(s.substr(0, pos)) : RepairUTF8(s.substr(0, pos));
  if (pos < s.size()) out += ellipsis;
  return out;
}

std::string FmtInt(int64_t n) {
  // Through the unsigned magnitude so the most negative value has one too.
  uint64_t mag = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(mag);
  std::string out;
  if (n < 0) out += '-';
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

bool IsWebLink(std::string_view s) {
  auto starts = [&](std::string_view scheme) {
    if (s.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("https://") || starts("http://");
}

}  // namespace velmora
