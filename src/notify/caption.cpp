// Fitting an alert text into Telegram's caption limit.
#include <string>
#include <vector>

#include "notify/telegram.h"
#include "notify/utf8.h"

namespace velmora::notify {
namespace {

// Line openings of the alert body (notify/format.cpp), least important
// first.
constexpr std::string_view kDropOrder[] = {"📝", "📏", "⏱", "👁"};
constexpr std::string_view kHookOpening = "🎣 Hook: \"";
// Characters kept of a hook line below which cutting it is pointless.
constexpr long kMinHookKeep = 12;

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The longest start of an HTML text that has at most `n` characters and
// does not end inside a character entity: "&amp;" and the like are kept or
// dropped whole, so the cut falls where it would in the text before it was
// escaped.
std::string FirstRunesWholeEntities(std::string_view text, size_t n) {
  std::vector<char32_t> runes = Runes(text);
  size_t end = 0;
  while (end < runes.size()) {
    size_t unit = 1;
    if (runes[end] == '&') {
      // An entity is "&", a name or number, ";" (at most "&#1114111;").
      for (size_t j = end + 1; j < runes.size() && j - end <= 9; ++j) {
        char32_t r = runes[j];
        if (r == ';') {
          if (j > end + 1) unit = j - end + 1;
          break;
        }
        bool word = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '#';
        if (!word) break;
      }
    }
    if (end + unit > n) break;
    end += unit;
  }
  return FromRunes(runes, 0, end);
}

}  // namespace

std::string FitCaption(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  auto fits = [&] { return RuneCount(Join(lines)) <= kCaptionLimit; };

  for (std::string_view prefix : kDropOrder) {
    if (fits()) return Join(lines);
    std::erase_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
  }
  for (auto& line : lines) {
    if (fits()) break;
    if (!line.starts_with(kHookOpening)) continue;
    // Cut the hook so the whole text comes to limit − 1 characters with the
    // two closing characters "…\"" (a few less when an entity straddles the
    // cut).
    long keep = static_cast<long>(RuneCount(line)) - static_cast<long>(RuneCount(Join(lines))) +
                static_cast<long>(kCaptionLimit) - 3;
    // The hook is escaped text: an entity cut in two would show as "&am".
    if (keep > kMinHookKeep) line = FirstRunesWholeEntities(line, static_cast<size_t>(keep)) + "…\"";
  }
  return Join(lines);
}

}  // namespace velmora::notify
