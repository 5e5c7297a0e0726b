// Tokens and Ratio on hand-made cases; oracle_test.cpp checks both against
// CPython on generated ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/similarity.h"

namespace velmora::analysis {
namespace {

using List = std::vector<std::string>;

List Split(const std::string& s) { return Tokens(s); }

// `n` distinct filler words u0.., with `word` written over the given places.
List Filler(int n, const std::string& word = "", std::vector<int> at = {}) {
  List out;
  for (int i = 0; i < n; ++i) out.push_back("u" + std::to_string(i));
  for (int p : at) out[p] = word;
  return out;
}

TEST(RatioTest, HandMadeCases) {
  const List b300_p5 = Filler(300, "p", {10, 50, 100, 150, 200});  // limit 300/100 + 1 = 4: popular
  const List b300_p4 = Filler(300, "p", {10, 50, 100, 150});       // exactly at the limit: indexed
  const List b199_p9 = Filler(199, "p", {1, 2, 3, 4, 5, 6, 7, 8, 9});  // under 200: nothing is popular
  struct Case {
    const char* name;
    List a, b;
    double want;
  };
  const Case cases[] = {
      {"both empty", {}, {}, 1.0},
      {"a empty", {}, Split("x y"), 0.0},
      {"b empty", Split("x y"), {}, 0.0},
      {"identical", Split("một hai ba bốn"), Split("một hai ba bốn"), 1.0},
      {"nothing shared", Split("a b c"), Split("d e f"), 0.0},
      {"rotation keeps the longest block only", Split("x y z"), Split("y z x"), 4.0 / 6},
      // Words past 8 bytes are told apart by every byte, not by their ends.
      {"long words", Split("internationalization chuyểnđổisố quốcgia localization"),
       Split("internationalisation chuyểnđổisố quốcgia localisation"), 4.0 / 8},
      {"long words differing in the middle", Split("aaaaaaaaaXaaaaaaaaa b"), Split("aaaaaaaaaYaaaaaaaaa b"),
       2.0 / 4},
      {"repeats pair up once each", Split("a a a"), Split("a"), 2.0 / 4},
      // A popular word cannot start a match...
      {"popular word alone", {"p"}, b300_p5, 0.0},
      {"word at the limit is indexed", {"p"}, b300_p4, 2.0 / 301},
      {"short lists have no popular words", {"p"}, b199_p9, 2.0 / 200},
      // ...but lengthens one at either end.
      {"popular word inside a match", {"u49", "p", "u51"}, b300_p5, 6.0 / 303},
      {"popular word before a match", {"p", "u101"}, b300_p5, 4.0 / 302},
      // The index is built from b only.
      {"popular only as b", b300_p5, {"p"}, 2.0 / 301},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(Ratio(c.a, c.b), c.want);
  }
}

TEST(RatioTest, FirstOfEqualLongestBlocksWins) {
  // The blocks "a b" at a[0] and "c d" at a[3] are equally long; difflib
  // takes the earlier one, which leaves "c d" unmatchable (it sits before
  // "a b" in b), so only 2 of 4 tokens pair up, not more.
  EXPECT_DOUBLE_EQ(Ratio(Split("a b x c d"), Split("c d y a b")), 4.0 / 10);
  // Within one row too: "x y" ends at b[1] and at b[4]; the lower wins and
  // leaves "q" free to pair with b[2] (taking b[4] would strand it).
  EXPECT_DOUBLE_EQ(Ratio(Split("x y s q"), Split("x y q x y")), 6.0 / 9);
}

TEST(TokensTest, NormalisesLowersAndSplits) {
  struct Case {
    const char* name;
    std::string text;
    List want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"only white space", " \t\n\u00A0\u3000", {}},
      {"runs of white space", "  Xin   CHÀO\tcác\r\nbạn ", {"xin", "chào", "các", "bạn"}},
      {"composed to NFC", "A\u0301 e\u0302\u0301", {"á", "ế"}},
      {"Vietnamese capitals", "ĐỪNG BỎ QUA", {"đừng", "bỏ", "qua"}},
      {"unicode spaces split", "một\u00A0hai\u2003ba\u2028bốn\u0085năm", {"một", "hai", "ba", "bốn", "năm"}},
      {"zero-width space is not white space", "a\u200Bb", {"a\u200Bb"}},
      {"information separators are not white space", "a\x1c" "b", {"a\x1c" "b"}},
      {"invalid bytes read as U+FFFD", "ab\xFF" "c d\xC3", {"ab\uFFFDc", "d\uFFFD"}},
      // Lower case is the simple per-code-point mapping.
      {"dotted capital I", "İ", {"i"}},
      {"capital sigma", "ΟΔΟΣ", {"οδοσ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokens(c.text), c.want);
  }
}

}  // namespace
}  // namespace velmora::analysis
