// The text toolkit: trimming, Unicode white space, words, UTF-8 repair,
// cutting by characters and the grouped numbers, one table per question
// over the same awkward inputs.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace velmora {
namespace {

const std::string kNbsp = "\xC2\xA0";          // U+00A0
const std::string kIdeographic = "\xE3\x80\x80";  // U+3000
const std::string kLineSep = "\xE2\x80\xA8";      // U+2028
const std::string kZeroWidth = "\xE2\x80\x8B";    // U+200B: not white space
const std::string kBad = "\xFF";                  // never valid UTF-8
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(TextTest, WhiteSpaceIsUnicodesProperty) {
  struct Case {
    char32_t cp;
    bool space;
  };
  const Case cases[] = {
      {U' ', true},     {U'\t', true},   {U'\n', true},   {U'\v', true},   {U'\f', true},
      {U'\r', true},    {0x85, true},    {0xA0, true},    {0x1680, true},  {0x2000, true},
      {0x200A, true},   {0x2028, true},  {0x2029, true},  {0x202F, true},  {0x205F, true},
      {0x3000, true},   {U'a', false},   {0x1F, false},   {0x84, false},   {0x200B, false},
      {0xFEFF, false},  {0x180E, false}, {0xFFFD, false}, {U'đ', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSpace(c.cp), c.space) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(TextTest, TrimsAsciiOrUnicodeSpace) {
  struct Case {
    std::string in;
    std::string ascii;    // Trim
    std::string unicode;  // TrimSpace
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n\v\f", "", ""},
      {"  giờ  ", "giờ", "giờ"},
      {kNbsp + "a b" + kIdeographic, kNbsp + "a b" + kIdeographic, "a b"},
      {kLineSep + " x\n", kLineSep + " x", "x"},
      {kZeroWidth + "x" + kZeroWidth, kZeroWidth + "x" + kZeroWidth, kZeroWidth + "x" + kZeroWidth},
      {" " + kBad + " ", kBad, kBad},
      {"\xC2 ", "\xC2", "\xC2"},  // a cut character is kept, not taken for space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Trim(c.in), c.ascii);
    EXPECT_EQ(TrimSpace(c.in), c.unicode);
  }
}

TEST(TextTest, WordsSplitAtEveryKindOfSpace) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in;
    int limit;
    V want;
  };
  const Case cases[] = {
      {"", -1, {}},
      {"   ", -1, {}},
      {"một  hai\tba", -1, {"một", "hai", "ba"}},
      {"a" + kNbsp + "b" + kIdeographic + "c" + kLineSep + "d", -1, {"a", "b", "c", "d"}},
      {"a" + kZeroWidth + "b", -1, {"a" + kZeroWidth + "b"}},
      {"x" + kBad + "y z", -1, {"x" + kBad + "y", "z"}},
      {"a b c d", 2, {"a", "b"}},
      {"a b", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::string> got;
    for (auto w : Words(c.in, c.limit)) got.emplace_back(w);
    std::vector<std::string> want(c.want.begin(), c.want.end());
    EXPECT_EQ(got, want);
  }
}

TEST(TextTest, RepairsInvalidUTF8ByteByByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    size_t replaced;
  };
  const Case cases[] = {
      {"valid Vietnamese", "Xin chào 😀", "Xin chào 😀", 0},
      {"valid U+FFFD kept", kFFFD, kFFFD, 0},
      {"stray byte", "a" + kBad + "b", "a" + kFFFD + "b", 1},
      {"lone continuation", "\x80", kFFFD, 1},
      {"cut at the end", "x\xE1\xBA", "x" + kFFFD + kFFFD, 2},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD, 2},
      {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD, 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD, 4},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t replaced = 99;
    EXPECT_EQ(RepairUTF8(c.in, &replaced), c.want);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(IsValidUTF8(c.in), c.replaced == 0);
    EXPECT_TRUE(IsValidUTF8(RepairUTF8(c.in)));
  }
}

TEST(TextTest, FirstRunesCountsCharactersNotBytes) {
  struct Case {
    std::string in;
    size_t n;
    std::string ellipsis;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 3, "…", "abc"},  // exactly n: unchanged
      {"abcd", 3, "…", "abc…"},
      {"ạạạạ", 3, "…", "ạạạ…"},  // two-byte characters
      {"ạạạ", 3, "…", "ạạạ"},
      {"😀😀", 1, "…", "😀…"},  // four-byte characters
      {"", 0, "…", ""},
      {"a", 0, "…", "…"},
      {"aé🔥b", 3, "", "aé🔥"},
      {"ab", 5, "", "ab"},
      // A stray byte counts as one character and comes back as U+FFFD.
      {"a" + kBad + "bc", 3, "", "a" + kFFFD + "b"},
      {"a" + kBad + "bc", 3, "…", "a" + kFFFD + "b…"},
      {"a\x80\x80" "b", 2, "", "a" + kFFFD},                         // each stray continuation byte is one
      {"x\xE1\xBA", 3, "", "x" + kFFFD + kFFFD},                     // a character cut short
      {"ab" + kBad, 2, "…", "ab…"},                                   // what is cut off is not repaired
      {"Việt Nam " + kNbsp, 8, "…", "Việt Nam…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstRunes(c.in, c.n, c.ellipsis), c.want) << c.in << " " << c.n;
  }
}

TEST(TextTest, FmtIntGroupsThousandsWithDots) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1.000"},
      {12345, "12.345"},
      {100000, "100.000"},
      {1234567, "1.234.567"},
      {-5, "-5"},
      {-5000, "-5.000"},
      {-999999, "-999.999"},
      {std::numeric_limits<int64_t>::max(), "9.223.372.036.854.775.807"},
      {std::numeric_limits<int64_t>::min(), "-9.223.372.036.854.775.808"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(FmtInt(n), want) << n;
}

}  // namespace
}  // namespace velmora
