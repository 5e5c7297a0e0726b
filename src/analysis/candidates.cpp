#include "analysis/candidates.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>

#include "analysis/cluster.h"
#include "analysis/matcher.h"

namespace velmora::analysis::internal {
namespace {

// The shortest partner length the length test lets through for a document
// of `len` tokens (len + 1 when none, which no shorter partner has either).
size_t ShortestPartner(size_t len, double t) {
  for (size_t other = 0; other <= len; ++other) {
    if (!LengthRulesOut(len, other, t)) return other;
  }
  return len + 1;
}

// How many of a document's ranked elements can hold the first shared one
// with a partner when every pair needs at least `least` shared tokens.
size_t PrefixLength(size_t len, int least) {
  return least > static_cast<int>(len) ? 0 : len - static_cast<size_t>(std::max(least, 1)) + 1;
}

struct Entry {
  int rank;  // the document's place in the processing order
  int pos;   // the element's place in the document's ranking
};

}  // namespace

void ForEachCandidate(const Corpus& corpus, double t,
                      const std::function<void(int x, const std::vector<int>& others)>& visit) {
  const int n = static_cast<int>(corpus.size());
  std::vector<int> others;
  if (!(t > 0)) {  // every pair can reach it, even one sharing nothing
    for (int x = 1; x < n; ++x) {
      others.resize(x);
      std::iota(others.begin(), others.end(), 0);
      visit(x, others);
    }
    return;
  }

  // A multiset of tokens as a set of elements: the c-th occurrence of token
  // w is element base[w] + c. Two documents share as many elements as
  // tokens in their multiset intersection.
  const size_t vocab = corpus.vocabulary();
  std::vector<uint32_t> base(vocab + 1, 0);
  for (int d = 0; d < n; ++d) {
    const auto keys = corpus.Keys(d);
    for (size_t q = 0; q < keys.size(); ++q) {
      base[keys[q] + 1] = std::max(base[keys[q] + 1], corpus.Occurrences(d, q));
    }
  }
  for (size_t w = 0; w < vocab; ++w) base[w + 1] += base[w];
  // Elements held by fewer documents rank first.
  std::vector<uint32_t> df(base[vocab], 0);
  for (int d = 0; d < n; ++d) {
    const auto keys = corpus.Keys(d);
    for (size_t q = 0; q < keys.size(); ++q) {
      for (uint32_t c = 0; c < corpus.Occurrences(d, q); ++c) ++df[base[keys[q]] + c];
    }
  }

  // Documents are taken shortest first, so a document's partners among
  // those before it are never longer, and the too-short ones can be dropped
  // from the front of every list for good.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return corpus.length(x) < corpus.length(y); });

  // Each document's probing prefix (its partners may be shorter) in rank
  // order; the first `indexed` of them go into the lists (its partners
  // there are longer, needing more shared tokens, so fewer suffice).
  std::vector<uint32_t> start(n + 1, 0), indexed(n, 0);
  std::vector<uint32_t> prefix;
  std::vector<uint64_t> ranked;
  for (int r = 0; r < n; ++r) {
    const int d = order[r];
    const size_t len = corpus.length(d);
    const size_t shortest = ShortestPartner(len, t);
    const int least = shortest > len ? static_cast<int>(len) + 1
                                     : NeededMatches(t, len + shortest, static_cast<int>(std::min(len, shortest)));
    const size_t probe = PrefixLength(len, least);
    indexed[r] = static_cast<uint32_t>(
        std::min(probe, PrefixLength(len, NeededMatches(t, 2 * len, static_cast<int>(len)))));
    if (probe > 0) {
      ranked.clear();
      const auto keys = corpus.Keys(d);
      for (size_t q = 0; q < keys.size(); ++q) {
        for (uint32_t c = 0; c < corpus.Occurrences(d, q); ++c) {
          const uint32_t e = base[keys[q]] + c;
          ranked.push_back((static_cast<uint64_t>(df[e]) << 32) | e);
        }
      }
      const auto cut = ranked.begin() + static_cast<std::ptrdiff_t>(probe);
      if (probe < ranked.size()) std::nth_element(ranked.begin(), cut, ranked.end());
      std::sort(ranked.begin(), cut);
      for (size_t x = 0; x < probe; ++x) prefix.push_back(static_cast<uint32_t>(ranked[x]));
    }
    start[r + 1] = static_cast<uint32_t>(prefix.size());
  }

  // Element → (document, place) for every indexed prefix, in processing
  // order.
  std::vector<uint32_t> list_start(base[vocab] + 1, 0);
  for (int r = 0; r < n; ++r) {
    for (uint32_t p = 0; p < indexed[r]; ++p) ++list_start[prefix[start[r] + p] + 1];
  }
  for (size_t e = 0; e < base[vocab]; ++e) list_start[e + 1] += list_start[e];
  std::vector<Entry> lists(list_start[base[vocab]]);
  std::vector<uint32_t> head(list_start.begin(), list_start.end() - 1);
  {
    std::vector<uint32_t> fill = head;
    for (int r = 0; r < n; ++r) {
      for (uint32_t p = 0; p < indexed[r]; ++p) lists[fill[prefix[start[r] + p]]++] = Entry{r, static_cast<int>(p)};
    }
  }

  // Per earlier document: shared elements found so far (INT_MIN once the
  // pair is ruled out) and the overlap the pair needs; valid for the
  // current x when stamped with its rank.
  std::vector<int> shared(n), need(n), stamp(n, -1);
  std::vector<int> found;
  for (int r = 0; r < n; ++r) {
    const int x = order[r];
    const auto lx = static_cast<int>(corpus.length(x));
    const size_t shortest = ShortestPartner(lx, t);
    found.clear();
    for (uint32_t p = start[r]; p < start[r + 1]; ++p) {
      const uint32_t e = prefix[p];
      const int px = static_cast<int>(p - start[r]);
      uint32_t& h = head[e];
      while (h < list_start[e + 1] && lists[h].rank < r && corpus.length(order[lists[h].rank]) < shortest) ++h;
      for (uint32_t y = h; y < list_start[e + 1] && lists[y].rank < r; ++y) {
        const int rank = lists[y].rank;
        const auto ly = static_cast<int>(corpus.length(order[rank]));
        if (stamp[rank] != r) {
          stamp[rank] = r;
          shared[rank] = 0;
          need[rank] = NeededMatches(t, lx + ly, std::min(lx, ly));
          found.push_back(rank);
        }
        if (shared[rank] == INT_MIN) continue;
        const int bound = shared[rank] + 1 + std::min(lx - px - 1, ly - lists[y].pos - 1);
        shared[rank] = bound >= need[rank] ? shared[rank] + 1 : INT_MIN;
      }
    }
    others.clear();
    for (int rank : found) {
      if (shared[rank] != INT_MIN) others.push_back(order[rank]);
    }
    if (!others.empty()) visit(x, others);
  }
}

}  // namespace velmora::analysis::internal
