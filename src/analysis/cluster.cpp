#include "analysis/cluster.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "analysis/candidates.h"
#include "analysis/corpus.h"

namespace velmora::analysis {
namespace {

class UnionFind {
 public:
  explicit UnionFind(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  int Find(int x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];  // path halving
      x = parent_[x];
    }
    return x;
  }
  // The root of x's set goes under the root of y's set.
  void Join(int x, int y) {
    const int rx = Find(x), ry = Find(y);
    if (rx != ry) parent_[rx] = ry;
  }

 private:
  std::vector<int> parent_;
};

}  // namespace

bool LengthRulesOut(size_t la, size_t lb, double t) {
  // The same floating-point expression as Ratio's, so that a pair whose
  // ratio could land exactly on t (say 40 tokens wholly inside 60 at 0.80)
  // is still compared; a quotient of lengths against t / (2 − t) rounds
  // the wrong way at such points.
  const size_t total = la + lb;
  const double best = total == 0 ? 0.0 : 2.0 * static_cast<double>(std::min(la, lb)) / static_cast<double>(total);
  return best < t;
}

std::vector<std::vector<int>> Cluster(const std::vector<Doc>& docs, double t) {
  const int n = static_cast<int>(docs.size());
  std::vector<std::span<const std::string>> lists;
  lists.reserve(docs.size());
  for (const Doc& d : docs) lists.emplace_back(d.Tokens);
  internal::Corpus corpus(lists);
  internal::Comparer compare(corpus);
  UnionFind sets(docs.size());

  // Only pairs that can reach t at all (the candidates leave out none of
  // them), the earlier document always Ratio's first argument. The
  // partition depends only on which pairs reach t, not on the order they
  // are looked at, so a pair already in one set has nothing to add; the
  // bounds below only rule out pairs whose ratio is certainly under t.
  internal::Overlaps overlaps(corpus);
  internal::ForEachCandidate(corpus, t, [&](int x, const std::vector<int>& others) {
    overlaps.Load(x);
    for (int y : others) {
      const int i = std::min(x, y), k = std::max(x, y);
      const size_t la = corpus.length(i), lb = corpus.length(k);
      if (LengthRulesOut(la, lb, t)) continue;
      if (sets.Find(i) == sets.Find(k)) continue;
      const int most = static_cast<int>(std::min(la, lb));
      const int need = internal::NeededMatches(t, la + lb, most);
      if (need > most) continue;
      if (overlaps.With(y) < need) continue;
      if (compare.Reaches(i, k, need)) sets.Join(i, k);
    }
  });

  std::vector<std::vector<int>> groups;
  std::vector<int> group_of_root(docs.size(), -1);
  for (int i = 0; i < n; ++i) {
    const int root = sets.Find(i);
    if (group_of_root[root] < 0) {
      group_of_root[root] = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[group_of_root[root]].push_back(i);
  }
  return groups;
}

std::vector<Group> BuildGroups(const std::vector<Doc>& docs, double t) {
  std::vector<Group> out;
  for (auto& members : Cluster(docs, t)) {
    Group g;
    g.Rep = members.front();
    for (int m : members) {
      if (docs[m].Tokens.size() > docs[g.Rep].Tokens.size()) g.Rep = m;
      g.TotalViews += docs[m].Views;
    }
    g.AvgViews = g.TotalViews / static_cast<int64_t>(members.size());
    g.Members = std::move(members);
    out.push_back(std::move(g));
  }
  std::stable_sort(out.begin(), out.end(), [](const Group& a, const Group& b) { return a.TotalViews > b.TotalViews; });
  return out;
}

}  // namespace velmora::analysis
