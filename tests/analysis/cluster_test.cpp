// Single-linkage clustering of transcripts and the groups' figures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/cluster.h"
#include "analysis/similarity.h"
#include "support/helpers.h"

namespace velmora::analysis {
namespace {

using List = std::vector<std::string>;

// Lists of distinct words make the matched count, and so the ratio, easy to
// work out by hand.
using velmora::testing::Words;

// `base` with the words at `at` replaced by fresh ones.
List Replaced(List base, std::initializer_list<int> at, const std::string& tag) {
  for (int p : at) base[p] = tag + std::to_string(p);
  return base;
}

std::vector<Doc> Docs(const std::vector<List>& lists, std::vector<int64_t> views = {}) {
  std::vector<Doc> out;
  for (size_t i = 0; i < lists.size(); ++i) {
    out.push_back(Doc{.VideoID = static_cast<int64_t>(100 + i),
                      .Views = i < views.size() ? views[i] : 0,
                      .Tokens = lists[i]});
  }
  return out;
}

TEST(ClusterTest, LinksChainsAndListsGroupsByFirstMember) {
  const List a = Words("w", 100);
  const List b = Replaced(a, {10, 40, 70}, "b");          // a–b: 0.97
  const List c = Replaced(b, {20, 50, 80}, "c");          // b–c: 0.97, a–c: 0.94
  ASSERT_LT(Ratio(a, c), 0.95);
  const List x = Words("x", 100), y = Words("y", 100);  // related to nothing
  // Positions: x, a, y, c, b.
  EXPECT_EQ(Cluster(Docs({x, a, y, c, b}), 0.95), (std::vector<std::vector<int>>{{0}, {1, 3, 4}, {2}}));
  // At 0.94 a–c links too; nothing else changes.
  EXPECT_EQ(Cluster(Docs({x, a, y, c, b}), 0.94), (std::vector<std::vector<int>>{{0}, {1, 3, 4}, {2}}));
}

TEST(ClusterTest, ThresholdEdges) {
  const List hundred = Words("w", 100);
  auto prefix = [&](int n) { return List(hundred.begin(), hundred.begin() + n); };
  struct Case {
    const char* name;
    List a, b;
    double t;
    bool joined;
  };
  const Case cases[] = {
      {"91 of 100 reaches 0.95", prefix(91), hundred, 0.95, true},
      {"89 of 100 cannot reach 0.95", prefix(89), hundred, 0.95, false},
      {"exactly 0.95 joins", prefix(19), prefix(21), 0.95, true},
      // 40 tokens wholly inside 60 give exactly 0.80: the length test must
      // not round this pair away.
      {"exactly 0.80 joins", prefix(40), prefix(60), 0.80, true},
      {"just under 0.80", prefix(39), prefix(60), 0.80, false},
      {"empty lists never join", {}, {}, 0.95, false},
      {"an empty list never joins", {}, prefix(1), 0.80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto groups = Cluster(Docs({c.a, c.b}), c.t);
    EXPECT_EQ(groups.size(), c.joined ? 1u : 2u);
  }
}

TEST(ClusterTest, ComparesEarlierAgainstLater) {
  // "p" is popular in the long list (5 times in 300), so it starts no match
  // when the long list is the second argument.
  List long_list = Words("u", 300);
  for (int p : {10, 50, 100, 150, 200}) long_list[p] = "p";
  const List one = {"p"};
  ASSERT_EQ(Ratio(one, long_list), 0.0);
  ASSERT_EQ(Ratio(long_list, one), 2.0 / 301);
  EXPECT_EQ(Cluster(Docs({one, long_list}), 0.005).size(), 2u);
  EXPECT_EQ(Cluster(Docs({long_list, one}), 0.005).size(), 1u);
}

// The definition itself: every pair i < k, joined when the length test
// lets it through and Ratio(i, k) reaches t; groups by smallest member.
std::vector<std::vector<int>> BruteForce(const std::vector<Doc>& docs, double t) {
  const int n = static_cast<int>(docs.size());
  std::vector<int> parent(n);
  for (int i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](int x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  for (int i = 0; i < n; ++i) {
    for (int k = i + 1; k < n; ++k) {
      if (LengthRulesOut(docs[i].Tokens.size(), docs[k].Tokens.size(), t)) continue;
      if (Ratio(docs[i].Tokens, docs[k].Tokens) >= t) parent[find(i)] = find(k);
    }
  }
  std::vector<std::vector<int>> groups;
  std::vector<int> slot(n, -1);
  for (int i = 0; i < n; ++i) {
    int r = find(i);
    if (slot[r] < 0) {
      slot[r] = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[slot[r]].push_back(i);
  }
  return groups;
}

// Families of near-copies over skewed vocabularies (so that popular words,
// shared common words and every degree of similarity occur), some empty
// and very short documents among them.
std::vector<Doc> Generated(std::mt19937_64& rng, int n, int vocabulary) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&] { return std::uniform_real_distribution<double>(0, 1)(rng); };
  auto word = [&] { return "w" + std::to_string(static_cast<int>(vocabulary * std::pow(real(), 2.5))); };
  std::vector<List> lists;
  while (static_cast<int>(lists.size()) < n) {
    if (!lists.empty() && real() < 0.6) {
      const List& src = lists[uniform(0, static_cast<int>(lists.size()) - 1)];
      const double rate = std::pow(real(), 2) * 0.5;
      List out;
      for (const auto& w : src) {
        double r = real();
        if (r < rate / 3) continue;
        out.push_back(r < 2 * rate / 3 ? word() : w);
        if (real() < rate / 3) out.push_back(word());
      }
      lists.push_back(std::move(out));
    } else {
      List fresh;
      for (int len = real() < 0.05 ? uniform(0, 2) : uniform(20, 320); len > 0; --len) fresh.push_back(word());
      lists.push_back(std::move(fresh));
    }
  }
  return Docs(lists);
}

TEST(ClusterTest, SameGroupsAsComparingEveryPair) {
  std::mt19937_64 rng(99);
  for (int vocabulary : {12, 60, 400}) {
    const auto docs = Generated(rng, 90, vocabulary);
    for (double t : {0.95, 0.9, 0.8, 0.65, 0.5, 0.25, 0.0}) {
      SCOPED_TRACE("vocabulary " + std::to_string(vocabulary) + ", t " + std::to_string(t));
      const auto want = BruteForce(docs, t);
      EXPECT_EQ(Cluster(docs, t), want);
      if (t == 0.8) {
        EXPECT_GT(want.size(), 3u) << "the generator should give several groups";
        EXPECT_LT(want.size(), docs.size()) << "the generator should give near-copies";
      }
    }
  }
}

TEST(ClusterTest, EmptyInputGivesNoGroups) {
  EXPECT_TRUE(Cluster({}, 0.95).empty());
  EXPECT_TRUE(BuildGroups({}, 0.80).empty());
}

TEST(BuildGroupsTest, RepresentativeFiguresAndOrder) {
  const List a = Words("w", 100);
  const List a_longer = [&] {
    List l = a;
    l.push_back("extra");
    return l;
  }();
  const List a_same_len = Replaced(a, {5}, "s");
  const List other = Words("o", 50), third = Words("t", 50);
  // Groups: {0, 2, 4} (a, a_same_len, a_longer), {1} (other), {3} (third).
  const auto docs = Docs({a, other, a_same_len, third, a_longer}, {10, 7, 11, 7, 0});
  const auto groups = BuildGroups(docs, 0.95);
  const std::vector<Group> want = {
      {.Members = {0, 2, 4}, .Rep = 4, .TotalViews = 21, .AvgViews = 7},
      // Equal totals keep the clustering order.
      {.Members = {1}, .Rep = 1, .TotalViews = 7, .AvgViews = 7},
      {.Members = {3}, .Rep = 3, .TotalViews = 7, .AvgViews = 7},
  };
  EXPECT_EQ(groups, want);

  // Without the longer member the earliest of the equally long ones
  // represents the group; the average rounds toward zero.
  const auto two = BuildGroups(Docs({a, a_same_len}, {10, 11}), 0.95);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].Rep, 0);
  EXPECT_EQ(two[0].AvgViews, 10);
}

}  // namespace
}  // namespace velmora::analysis
