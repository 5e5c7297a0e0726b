#include "db/caption_fold.h"

#include <utf8proc.h>

namespace velmora::db {

// A character whose fold differs from its lower-case is one the table
// changes, so lower() of its fold is its fold: folding the table's
// characters here and lower-casing everything on the server gives what
// folding on the server gives, character by character.
Result<CaptionFold> CaptionFold::Load(const Context& ctx, Pool& pool) {
  auto rows = pool.Exec(ctx,
                        "SELECT cp, velmora_fold(chr(cp)) FROM generate_series(128, $1::int - 1) AS cp "
                        "WHERE velmora_fold(chr(cp)) IS DISTINCT FROM lower(chr(cp))",
                        static_cast<int64_t>(kLimit));
  if (!rows) return Fail(rows.error());
  CaptionFold fold;
  for (auto row : *rows) fold.table_.emplace(static_cast<char32_t>(row.Int64(0)), row.Text(1));
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return fold;
}

std::string CaptionFold::Apply(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto n = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    if (len <= 0) {  // not UTF-8: left for the server as it is
      out += static_cast<char>(p[i++]);
      continue;
    }
    auto it = cp < static_cast<utf8proc_int32_t>(kLimit) ? table_.find(static_cast<char32_t>(cp)) : table_.end();
    if (it != table_.end()) {
      out += it->second;
    } else {
      out.append(text.substr(static_cast<size_t>(i), static_cast<size_t>(len)));
    }
    i += len;
  }
  return out;
}

}  // namespace velmora::db
