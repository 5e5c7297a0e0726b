#include "hook/text.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "base/strings.h"

namespace velmora::hook {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Phrases whisper produces on music or silence (credits of Vietnamese
// channels it was trained on), lower case, NFC.
constexpr std::array<std::string_view, 9> kHallucinationPhrases{
    "ghiền mì gõ",         "ghiền mỳ gõ",      "hãy subscribe", "đăng ký kênh",       "cảm ơn các bạn đã theo dõi",
    "hẹn gặp lại ở video", "hân hạnh tài trợ", "ghiền mì",      "subscribe cho kênh",
};
// Of those, the ones that only ever come from music.
constexpr std::array<std::string_view, 2> kMusicMarkers{"ghiền mì gõ", "ghiền mỳ gõ"};

// Longer transcripts are real speech even when they mention a phrase.
constexpr size_t kHallucinationMaxChars = 130;

const RE2& cueTimingPattern() {
  static const RE2 re(R"(^(?:(\d+):)?(\d+):(\d+(?:\.\d+)?)\s*-->)");
  return re;
}
const RE2& tagPattern() {
  static const RE2 re("<[^>]+>");
  return re;
}
const RE2& spacePattern() {
  static const RE2 re(R"(\s+)");
  return re;
}
const RE2& cueNumberPattern() {
  static const RE2 re(R"(\d+)");
  return re;
}

// Decodes one code point at `p`; invalid bytes read as one U+FFFD each.
utf8proc_ssize_t Next(const utf8proc_uint8_t* p, utf8proc_ssize_t left, utf8proc_int32_t& cp) {
  utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
  if (n <= 0 || cp < 0) {
    cp = 0xFFFD;
    return 1;
  }
  return n;
}

template <class F>
void ForEachCodePoint(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = Next(p, left, cp);
    f(cp, std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
    p += n;
    left -= n;
  }
}

void Append(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Runs of white space made one space, then trimmed.
std::string Collapse(std::string s) {
  RE2::GlobalReplace(&s, spacePattern(), " ");
  return TrimSpace(s);
}

// Digits as a number; too many digits read as infinity (a cue never
// reached) rather than as a wrong small number.
double Number(const std::string& digits) {
  if (digits.empty()) return 0;
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (ec != std::errc()) return 0;
  return v;
}

bool ContainsAny(std::string_view text, std::span<const std::string_view> phrases) {
  for (std::string_view p : phrases) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

struct Cue {
  double start = -1;
  std::vector<std::string> lines;
};

}  // namespace

std::string Normalize(std::string_view text) {
  std::string valid = RepairUTF8(text);
  utf8proc_uint8_t* composed = nullptr;
  // Explicit length rather than NUL-termination: a NUL byte inside the text
  // must not cut it short.
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::string nfc;
  if (n >= 0 && composed != nullptr) {
    nfc.assign(reinterpret_cast<const char*>(composed), static_cast<size_t>(n));
  } else {
    nfc = std::move(valid);
  }
  std::free(composed);

  std::string lower;
  lower.reserve(nfc.size());
  ForEachCodePoint(nfc, [&](utf8proc_int32_t cp, std::string_view) { Append(lower, utf8proc_tolower(cp)); });
  return Collapse(std::move(lower));
}

std::string firstWords(std::string_view text, int n) {
  std::string out, word;
  int count = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (count < n) {
      if (!out.empty()) out += ' ';
      out += word;
      ++count;
    }
    word.clear();
  };
  ForEachCodePoint(text, [&](utf8proc_int32_t cp, std::string_view bytes) {
    if (count >= n) return;
    if (IsSpace(cp)) {
      flush();
    } else if (cp == 0xFFFD && bytes != kReplacement) {
      word += kReplacement;
    } else {
      word += bytes;
    }
  });
  flush();
  return out;
}

std::string ParseVTTHook(std::string_view vtt, double cutoff_seconds) {
  if (vtt.starts_with(kBOM)) vtt.remove_prefix(kBOM.size());
  std::string text = RepairUTF8(vtt);

  std::vector<Cue> cues;
  Cue open;
  auto close = [&] {
    if (open.start >= 0 && !open.lines.empty()) cues.push_back(std::move(open));
    open = Cue();
  };

  std::string_view rest = text;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string line = TrimSpace(rest.substr(0, nl));
    std::string hours, minutes, seconds;
    if (RE2::PartialMatch(line, cueTimingPattern(), &hours, &minutes, &seconds)) {
      close();
      open.start = Number(hours) * 3600 + Number(minutes) * 60 + Number(seconds);
    } else if (line.empty() || line.starts_with("WEBVTT") || line.starts_with("NOTE") ||
               RE2::FullMatch(line, cueNumberPattern())) {
      // Header, comment, blank or cue number.
    } else if (open.start >= 0) {
      RE2::GlobalReplace(&line, tagPattern(), "");
      open.lines.push_back(std::move(line));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  close();

  std::string out;
  std::string last;
  for (const Cue& cue : cues) {
    if (cue.start > cutoff_seconds) break;
    std::string joined;
    for (const std::string& l : cue.lines) {
      if (!joined.empty()) joined += ' ';
      joined += l;
    }
    std::string t = Collapse(std::move(joined));
    if (t.empty() || t == last) continue;
    if (!out.empty()) out += ' ';
    out += t;
    last = std::move(t);
  }
  return Collapse(std::move(out));
}

bool IsHallucination(std::string_view text) {
  std::string n = Normalize(text);
  if (n.empty()) return true;
  if (CharCount(n) >= kHallucinationMaxChars) return false;
  return ContainsAny(n, kHallucinationPhrases);
}

bool HasMusicMarker(std::string_view text) { return ContainsAny(Normalize(text), kMusicMarkers); }

size_t CharCount(std::string_view text) {
  size_t count = 0;
  ForEachCodePoint(text, [&](utf8proc_int32_t, std::string_view) { ++count; });
  return count;
}

}  // namespace velmora::hook
