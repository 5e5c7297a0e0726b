// Ratio and Tokens against CPython itself, on thousands of generated cases
// sent through one python3 process: the ratio must be the very same double,
// by both engines (the one-pair Ratio and the corpus comparer clustering
// uses), and the corpus comparer's early-stopping test must agree with it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analysis/corpus.h"
#include "analysis/matcher.h"
#include "analysis/python_oracle.h"
#include "analysis/similarity.h"
#include "support/temp_dir_test.h"

namespace velmora::analysis {
namespace {

using List = std::vector<std::string>;

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double Real() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

  // A word from an alphabet of `size`; skewed alphabets make a few words
  // frequent enough to be popular in lists of 200 or more.
  std::string Word(int size, bool skewed) {
    int w = skewed ? static_cast<int>(size * std::pow(Real(), 3.0)) : Int(0, size - 1);
    if (w >= size) w = size - 1;
    // Some words are multi-byte, as transcripts are.
    return (w % 3 == 0 ? "từ" : "w") + std::to_string(w);
  }
  List Random(int len, int alphabet, bool skewed) {
    List out;
    for (int i = 0; i < len; ++i) out.push_back(Word(alphabet, skewed));
    return out;
  }
  // `base` with scattered edits and an occasional moved block.
  List Edited(const List& base, double rate, int alphabet) {
    List out;
    for (const auto& w : base) {
      double r = Real();
      if (r < rate / 3) continue;                                   // delete
      if (r < 2 * rate / 3) out.push_back(Word(alphabet, true));     // substitute
      else out.push_back(w);
      if (Real() < rate / 3) out.push_back(Word(alphabet, true));   // insert
    }
    if (out.size() > 10 && Real() < 0.3) {
      size_t from = Int(0, static_cast<int>(out.size()) - 5), n = Int(1, 4);
      List block(out.begin() + from, out.begin() + from + n);
      out.erase(out.begin() + from, out.begin() + from + n);
      size_t to = Int(0, static_cast<int>(out.size()));
      out.insert(out.begin() + to, block.begin(), block.end());
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

std::vector<std::pair<List, List>> MakePairs() {
  Gen g(20240611);
  std::vector<std::pair<List, List>> cases;
  auto add = [&](List a, List b) {
    cases.emplace_back(a, b);
    cases.emplace_back(std::move(b), std::move(a));  // the index side swapped
  };
  // Tiny lists over tiny alphabets: every kind of tie.
  for (int n = 0; n < 700; ++n) {
    int alphabet = g.Int(1, 4);
    add(g.Random(g.Int(0, 12), alphabet, false), g.Random(g.Int(0, 12), alphabet, false));
  }
  // Middle lengths.
  for (int n = 0; n < 350; ++n) {
    int alphabet = g.Int(2, 30);
    bool skewed = g.Real() < 0.5;
    add(g.Random(g.Int(0, 120), alphabet, skewed), g.Random(g.Int(0, 120), alphabet, skewed));
  }
  // Around the popular-token boundary of 200, where a token occurring
  // three times (limit 2 + 1) starts being left out of the index.
  for (int n = 0; n < 400; ++n) {
    int alphabet = g.Int(8, 120);
    List b = g.Random(g.Int(190, 210), alphabet, true);
    List a = g.Real() < 0.5 ? g.Edited(b, g.Real() * 0.3, alphabet) : g.Random(g.Int(0, 400), alphabet, true);
    add(std::move(a), std::move(b));
  }
  // Long lists, up to 800.
  for (int n = 0; n < 120; ++n) {
    int alphabet = g.Int(20, 400);
    add(g.Random(g.Int(200, 800), alphabet, true), g.Random(g.Int(200, 800), alphabet, true));
  }
  // Near-duplicates of every length: long blocks, popular words inside them.
  for (int n = 0; n < 500; ++n) {
    int alphabet = g.Int(3, 300);
    List a = g.Random(g.Int(0, 800), alphabet, g.Real() < 0.7);
    add(a, g.Edited(a, g.Real() * 0.2, alphabet));
  }
  return cases;
}

std::string Show(const List& l) {
  std::string s;
  for (size_t i = 0; i < l.size() && i < 40; ++i) s += (i ? " " : "") + l[i];
  return l.size() > 40 ? s + " …(" + std::to_string(l.size()) + ")" : s;
}

class OracleTest : public velmora::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (testing::Python().empty()) GTEST_SKIP() << "python3 with difflib is not available";
  }
};

TEST_F(OracleTest, RatioIsBitForBitDifflibs) {
  const auto cases = MakePairs();
  nlohmann::json req;
  req["pairs"] = nlohmann::json::array();
  for (const auto& [a, b] : cases) {
    nlohmann::json pair = nlohmann::json::array();
    pair.push_back(a);
    pair.push_back(b);
    req["pairs"].push_back(std::move(pair));
  }
  std::string error;
  auto answer = testing::AskOracle(req, temp_dir(), &error);
  ASSERT_TRUE(answer) << error;
  const auto& want = (*answer)["ratios"];
  ASSERT_EQ(want.size(), cases.size());

  int mismatches = 0, popular_cases = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& [a, b] = cases[n];
    const double expect = std::strtod(want[n].get<std::string>().c_str(), nullptr);
    const double got = Ratio(a, b);

    // The clustering path: both lists in one corpus.
    std::vector<std::span<const std::string>> docs{a, b};
    internal::Corpus corpus(docs);
    internal::Comparer cmp(corpus);
    const int m = cmp.Count(0, 1);
    const double via_corpus = a.empty() && b.empty() ? 1.0 : 2.0 * m / static_cast<double>(a.size() + b.size());
    if (b.size() >= 200) ++popular_cases;

    if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(expect) ||
        std::bit_cast<uint64_t>(via_corpus) != std::bit_cast<uint64_t>(expect)) {
      if (++mismatches <= 5) {
        ADD_FAILURE() << "case " << n << ": difflib " << expect << ", Ratio " << got << ", corpus " << via_corpus
                      << "\n a=" << Show(a) << "\n b=" << Show(b);
      }
      continue;
    }
    for (int need : {m - 1, m, m + 1}) {
      if (need < 0) continue;
      if (cmp.Reaches(0, 1, need) != (m >= need)) {
        if (++mismatches <= 5) ADD_FAILURE() << "case " << n << ": Reaches(" << need << ") with M = " << m;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << cases.size() << " cases";
  EXPECT_GT(popular_cases, 500);  // the generator really reaches the popular-token rule
}

// Python's split() also breaks at U+001C..U+001F, which are no Unicode white
// space, and its lower() maps İ to two code points and a word-final Σ to ς;
// the generator leaves those out (TokensTest pins down what Tokens does).
TEST_F(OracleTest, TokensMatchPythonNormaliseLowerSplit) {
  const std::vector<std::string> pieces = {
      "a", "B", "z", "Q", "0", "9", ".", ",", "-", "'", "\"", "!", "?", "(", ")",
      "đ", "Đ", "ơ", "Ơ", "ư", "Ư", "ạ", "Ạ", "ắ", "Ắ", "ề", "Ề", "ỗ", "Ỗ", "ữ", "Ữ", "ý", "Ý",
      "A\u0301", "e\u0302\u0301", "O\u031B\u0303", "u\u031B\u0323", "a\u0306\u0300", "E\u0323\u0302",
      "\u0301", "\u0323",  // stray combining marks
      "ß", "ẞ", "ı", "I", "É", "Ç", "Ñ", "Ø", "Æ", "ǅ", "Ǆ",
      "α", "Β", "Γ", "σ", "ς", "Ж", "ж", "Ё", "中", "文", "한", "😀", "\u200B", "\u00AD",
      " ", " ", " ", "\t", "\n", "\r", "\v", "\f", "\u00A0", "\u2003", "\u3000", "\u2028", "\u2029",
      "\u0085", "\u1680", "\u202F", "\u205F", "\u2000", "\u200A", "  \t "};
  Gen g(7);
  std::vector<std::string> texts = {"", " ", "\t\n", "Xin CHÀO  các bạn", "ĐỪNG bỏ qua"};
  for (int n = 0; n < 1500; ++n) {
    std::string t;
    for (int k = g.Int(0, 40); k > 0; --k) t += pieces[g.Int(0, static_cast<int>(pieces.size()) - 1)];
    texts.push_back(std::move(t));
  }
  std::string error;
  auto answer = testing::AskOracle(nlohmann::json{{"texts", texts}}, temp_dir(), &error);
  ASSERT_TRUE(answer) << error;
  const auto& want = (*answer)["tokens"];
  ASSERT_EQ(want.size(), texts.size());
  int mismatches = 0;
  for (size_t n = 0; n < texts.size(); ++n) {
    const auto expect = want[n].get<List>();
    const auto got = Tokens(texts[n]);
    if (got != expect && ++mismatches <= 5) {
      ADD_FAILURE() << "text " << nlohmann::json(texts[n]).dump() << "\n python " << nlohmann::json(expect).dump()
                    << "\n ours   " << nlohmann::json(got).dump();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velmora::analysis
