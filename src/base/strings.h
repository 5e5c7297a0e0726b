#pragma once
// The text toolkit shared by the components: trimming, Unicode white space
// and words, UTF-8 checks and repair, cutting by characters, and the
// grouped number format of the texts a user reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Without leading and trailing ASCII white space.
inline std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

// Length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0
// when it does not start with one (stray continuation byte, overlong form,
// surrogate, beyond U+10FFFF, cut short).
inline size_t ValidUTF8Prefix(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD;
// `replaced` (when given) receives how many were. Valid text comes back
// unchanged.
inline std::string RepairUTF8(std::string_view s, size_t* replaced = nullptr) {
  std::string out;
  out.reserve(s.size());
  size_t bad = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = ValidUTF8Prefix(s.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++bad;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  if (replaced) *replaced = bad;
  return out;
}

// True when all of `s` is valid UTF-8.
bool IsValidUTF8(std::string_view s);

// True when `s` starts with "http://" or "https://" (any case) and has
// something after it: the only links the program stores, sends or opens.
bool IsWebLink(std::string_view s);

// Unicode's White_Space property: the ASCII blanks, U+0085, U+00A0 and the
// space, line and paragraph separators.
bool IsSpace(char32_t code_point);

// Byte length of the white-space character at s[i], or 0 (also for bytes
// that are not valid UTF-8).
size_t SpaceAt(std::string_view s, size_t i);

// Without leading and trailing Unicode white space.
std::string TrimSpace(std::string_view s);

// The runs between Unicode white space, as written: at most `limit` words
// (every word when limit < 0), in order. Bytes that are not valid UTF-8
// count as word characters.
std::vector<std::string_view> Words(std::string_view text, int limit = -1);

// The first `n` characters (code points) of `s`, followed by `ellipsis`
// when `s` is longer; a shorter text comes back unchanged. Bytes that are
// not valid UTF-8 count as one character each and come out as U+FFFD when
// they fall within the first `n`.
std::string FirstRunes(std::string_view s, size_t n, std::string_view ellipsis = {});

// Thousands grouped with ".": 1234567 → "1.234.567", -5000 → "-5.000".
std::string FmtInt(int64_t n);

}  // namespace velmora
