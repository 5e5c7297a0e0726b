#pragma once
// The search's folding of captions, its table half done here.
//
// The server folds a caption as lower(translate(caption, <accented letters
// and marks>, <base letters>)) (velmora_fold). The translate walks its long
// list for every character of the text, the largest single cost of storing
// a scan's new videos. The table it applies is read once from the server's
// own function, so both sides fold alike, and a listing sends captions with
// the table applied: the server only lower-cases them.
//
//   auto fold = CaptionFold::Load(ctx, pool);
//   fold->Apply("Mẹo HAY")  // "Meo HAY"; lower() on the server: "meo hay"
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"
#include "db/pg.h"

namespace velmora::db {

class CaptionFold {
 public:
  // Every character the server's table changes lies below this code point
  // (the table covers Latin letters and combining marks).
  static constexpr char32_t kLimit = 0x2000;

  // Reads, for every character from U+0080 up to kLimit, what the server's
  // fold makes of it where that differs from lower-casing it alone.
  static Result<CaptionFold> Load(const Context& ctx, Pool& pool);

  // The text with each such character replaced by its fold; valid UTF-8 in,
  // valid UTF-8 out. lower() of the result is velmora_fold of the text.
  std::string Apply(std::string_view text) const;

  size_t size() const { return table_.size(); }

 private:
  std::unordered_map<char32_t, std::string> table_;
};

}  // namespace velmora::db
