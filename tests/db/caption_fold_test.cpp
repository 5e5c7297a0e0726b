// The caption fold split between the program (the table) and the server
// (lower()): together they must give exactly what velmora_fold gives, for
// every character and for whole captions, or the search would miss what
// the listings stored.
#include "db/caption_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/database_test.h"

namespace velmora::db {
namespace {

class CaptionFoldTest : public velmora::testing::DatabaseTest {
 protected:
  static const CaptionFold& Fold() {
    static const CaptionFold fold = [] {
      auto loaded = CaptionFold::Load(ctx(), db().pool());
      EXPECT_TRUE(loaded) << loaded.error().message;
      return loaded ? std::move(*loaded) : CaptionFold();
    }();
    return fold;
  }

  // The texts (by index) where lower(Apply(text)) differs from the
  // server's fold of the text.
  static std::vector<std::string> Disagreements(const std::vector<std::string>& texts) {
    std::vector<std::string> mine;
    mine.reserve(texts.size());
    for (const auto& t : texts) mine.push_back(Fold().Apply(t));
    return Texts("SELECT x.i::text || ': ' || lower(x.mine) || ' / ' || velmora_fold(x.text) "
                 "FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS x(text, mine, i) "
                 "WHERE lower(x.mine) IS DISTINCT FROM velmora_fold(x.text) ORDER BY x.i LIMIT 20",
                 ArrayLiteral(texts), ArrayLiteral(mine));
  }
};

std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST_F(CaptionFoldTest, EveryCharacterFoldsAsOnTheServer) {
  ASSERT_GT(Fold().size(), 100u) << "the table should hold the accented letters";
  // Every code point, in slices (no NUL, no surrogates).
  for (char32_t from = 1; from <= 0x10FFFF; from += 0x10000) {
    std::vector<std::string> chars;
    for (char32_t cp = from; cp < from + 0x10000 && cp <= 0x10FFFF; ++cp) {
      if (cp < 0xD800 || cp > 0xDFFF) chars.push_back(Utf8(cp));
    }
    SCOPED_TRACE(static_cast<uint32_t>(from));
    ASSERT_EQ(Disagreements(chars), std::vector<std::string>{});
  }
}

TEST_F(CaptionFoldTest, WholeCaptionsFoldAsOnTheServer) {
  const std::vector<std::string> captions = {
      "Mẹo HAY Đà Lạt",
      "ĂN VẶT phố cổ Hà Nội #xuhuong #fyp",
      "Me\u0323o hay (dấu tách rời: e + U+0323)",
      "🔥🔥 Xu hướng 2024 🔥 — “ngon” 100%",
      "ПРИВЕТ мир, ΣΟΦΙΑ σοφία, İstanbul, straße, Ǆ, K (Kelvin)",
      "日本語のキャプション と 한국어",
      "",
      "   ",
      "ĐĐđđ ƠƯơư ỲÝỶỸỴ",
  };
  EXPECT_EQ(Disagreements(captions), std::vector<std::string>{});
  EXPECT_EQ(Fold().Apply("Mẹo HAY Đà Lạt"), "Meo HAY da Lat");
}

}  // namespace
}  // namespace velmora::db
