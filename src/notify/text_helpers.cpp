// Number, age and hook helpers of the Telegram texts.
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <utf8proc.h>

#include "notify/format.h"
#include "notify/utf8.h"

namespace velmora::notify {
namespace {

// Fixed-point with `decimals` digits (exact ties to even, as printf does),
// with the decimal comma of Vietnamese. fmt ignores the C locale, which a
// desktop shell may have switched.
std::string Fixed(int decimals, double x) {
  std::string s = fmt::format("{:.{}f}", x, decimals);
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

bool IsLetter(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Rounded half away from zero; out-of-range and NaN values (never stored,
// but a double can hold them) are clamped rather than overflowing.
long long RoundToInt(double x) {
  if (std::isnan(x)) return 0;
  if (x > 1e15) return 1'000'000'000'000'000LL;
  if (x < -1e15) return -1'000'000'000'000'000LL;
  return static_cast<long long>(std::round(x));
}

}  // namespace

std::string esc(std::string_view s) {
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

std::string FmtCompact(int64_t n) {
  double x = static_cast<double>(n);
  if (x >= 10'000'000) return Fixed(0, x / 1'000'000) + "M";
  if (x >= 1'000'000) return Fixed(1, x / 1'000'000) + "M";
  if (x >= 10'000) return Fixed(0, x / 1'000) + "K";
  if (x >= 1'000) return Fixed(1, x / 1'000) + "K";
  return std::to_string(n);
}

std::string AgeText(double hours) {
  if (hours < 1) return std::to_string(RoundToInt(hours * 60)) + " phút";
  if (hours < 48) return std::to_string(RoundToInt(hours)) + " giờ";
  return Fixed(1, hours / 24) + " ngày";
}

std::string TidyHook(std::string_view text) {
  std::vector<char32_t> runes = Runes(TrimSpace(text));
  for (auto& r : runes) r = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
  bool sentence_start = true;
  for (size_t i = 0; i < runes.size(); ++i) {
    char32_t r = runes[i];
    if (sentence_start && !IsSpace(r)) {
      if (IsLetter(r)) runes[i] = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
      sentence_start = false;
    }
    // "3.5" and "a.b" open no sentence: only a mark followed by a blank (or
    // the end) does.
    if ((r == '.' || r == '!' || r == '?') && (i + 1 == runes.size() || IsSpace(runes[i + 1]))) {
      sentence_start = true;
    }
  }
  return FromRunes(runes);
}

bool InstantQualifies(int64_t gain24, int64_t threshold) { return threshold > 0 && gain24 >= threshold; }

}  // namespace velmora::notify
