#include "analysis/similarity.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis/interner.h"
#include "analysis/matcher.h"
#include "analysis/words.h"
#include "base/strings.h"

namespace velmora::analysis {
namespace {

// Copies `in` into `out` with every byte that does not start a valid UTF-8
// sequence replaced by U+FFFD; returns false (and leaves `out` alone) when
// the text is valid already.
bool Sanitize(std::string_view in, std::string& out) {
  if (IsValidUTF8(in)) return false;
  out = RepairUTF8(in);
  return true;
}

std::vector<std::string> AsciiTokens(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) break;
    std::string& tok = out.emplace_back();
    while (i < text.size() && !IsSpace(static_cast<unsigned char>(text[i]))) {
      char c = text[i++];
      tok += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// Per-thread scratch of Ratio: b's tokens as ids, b's position index and
// the matcher's arrays.
struct Scratch {
  internal::Interner ids;
  std::vector<uint32_t> b_ids, a_ids, count, start, fill, positions;
  std::vector<internal::Posting> posting, rows;
  internal::Matcher matcher;
};

}  // namespace

std::vector<std::string> Tokens(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return AsciiTokens(text);

  std::string fixed;
  if (Sanitize(text, fixed)) text = fixed;
  utf8proc_uint8_t* nfc = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &nfc,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> hold(nfc, &std::free);
  // Only an allocation failure gets here after sanitising: tokenise as is.
  const utf8proc_uint8_t* p = n >= 0 ? nfc : reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  if (n < 0) n = static_cast<utf8proc_ssize_t>(text.size());

  std::vector<std::string> out;
  std::string* tok = nullptr;
  for (utf8proc_ssize_t i = 0; i < n;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    if (len <= 0) {  // unreachable after sanitising; never loop forever
      len = 1;
      cp = 0xFFFD;
    }
    i += len;
    if (IsSpace(cp)) {
      tok = nullptr;
      continue;
    }
    if (!tok) tok = &out.emplace_back();
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    tok->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
  }
  return out;
}

double Ratio(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  thread_local Scratch s;
  const size_t la = a.size(), lb = b.size();

  // b's tokens → ids 0..d−1 in order of first appearance, with counts.
  s.ids.Reset(lb);
  s.b_ids.resize(lb);
  s.count.assign(lb, 0);
  for (size_t j = 0; j < lb; ++j) {
    const uint32_t id = s.ids.Add(b[j]);
    ++s.count[id];
    s.b_ids[j] = id;
  }
  // Positions grouped by id, ascending within each group.
  const size_t d = s.ids.size();
  s.start.resize(d + 1);
  s.start[0] = 0;
  for (size_t t = 0; t < d; ++t) s.start[t + 1] = s.start[t] + s.count[t];
  s.fill.assign(s.start.begin(), s.start.end() - 1);
  s.positions.resize(lb);
  for (size_t j = 0; j < lb; ++j) s.positions[s.fill[s.b_ids[j]]++] = static_cast<uint32_t>(j);
  s.posting.resize(d);
  for (size_t t = 0; t < d; ++t) {
    s.posting[t] = internal::IsPopular(s.count[t], lb) ? internal::Posting{}
                                                         : internal::Posting{&s.positions[s.start[t]], s.count[t]};
  }
  // a's tokens: b's id, or one no token of b has.
  s.a_ids.resize(la);
  s.rows.resize(la);
  for (size_t i = 0; i < la; ++i) {
    const uint32_t id = s.ids.Find(a[i]);
    s.a_ids[i] = id;
    s.rows[i] = id == internal::Interner::kAbsent ? internal::Posting{} : s.posting[id];
  }
  const int m = s.matcher.Count(s.a_ids, s.b_ids, s.rows);
  return 2.0 * m / static_cast<double>(total);
}

}  // namespace velmora::analysis
