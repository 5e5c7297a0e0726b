#include "analysis/matcher.h"

#include <algorithm>
#include <cmath>

namespace velmora::analysis::internal {

int NeededMatches(double t, size_t total, int limit) {
  if (t != t) return limit + 1;  // NaN: nothing compares as reaching it
  if (total == 0) return 1.0 >= t ? 0 : limit + 1;
  const double d = static_cast<double>(total);
  // Start a little below the real-valued answer and step up with the very
  // expression Ratio uses, so rounding cannot put the two apart.
  double guess = std::floor(t * d / 2) - 2;
  int m = guess <= 0 ? 0 : guess > limit ? limit + 1 : static_cast<int>(guess);
  while (m <= limit && 2.0 * m / d < t) ++m;
  return m;
}

void Matcher::findSegments(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows) {
  const auto la = static_cast<uint32_t>(a.size());
  // The rows with any posting, found without a branch per row.
  active_.resize(la);
  uint32_t n_active = 0;
  for (uint32_t i = 0; i < la; ++i) {
    active_[n_active] = i;
    n_active += rows[i].n != 0;
  }
  arena_.clear();
  for (uint32_t x = 0; x < n_active; ++x) {
    const uint32_t i = active_[x];
    const Posting p = rows[i];
    // A run continues into (i, j) when (i − 1, j − 1) is an indexed match:
    // b[j − 1] equals a[i − 1] and a[i − 1] has a posting.
    const bool prev_indexed = x > 0 && active_[x - 1] == i - 1;
    const uint32_t* q = p.pos;
    const uint32_t* end = p.pos + p.n;
    if (prev_indexed) {
      const uint32_t before = a[i - 1];
      if (*q == 0) {  // nothing before b[0]
        arena_.push_back(Piece{i, 0, runFrom(a, b, rows, i, 0)});
        ++q;
      }
      for (; q != end; ++q) {
        if (b[*q - 1] != before) arena_.push_back(Piece{i, *q, runFrom(a, b, rows, i, *q)});
      }
    } else {
      for (; q != end; ++q) arena_.push_back(Piece{i, *q, runFrom(a, b, rows, i, *q)});
    }
  }
}

namespace {

// Both lists shorter than this: a piece's rank fits one 64-bit key.
constexpr uint32_t kPackedLimit = 1u << 21;

// Longer first, then the lower start row, then the lower column: the piece
// difflib's row-by-row search would settle on first.
inline uint64_t Rank(uint32_t i, uint32_t j, uint32_t len) {
  return (static_cast<uint64_t>(len) << 42) | (static_cast<uint64_t>(kPackedLimit - 1 - i) << 21) |
         (kPackedLimit - 1 - j);
}

// The common prefix of a[i..ahi) and b[j..bhi).
inline uint32_t Common(const uint32_t* a, const uint32_t* b, uint32_t i, uint32_t ahi, uint32_t j, uint32_t bhi) {
  uint32_t k = 0;
  while (i + k < ahi && j + k < bhi && a[i + k] == b[j + k]) ++k;
  return k;
}

}  // namespace

template <bool kEarly>
int Matcher::run(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows, int need) {
  const auto la = static_cast<uint32_t>(a.size());
  const auto lb = static_cast<uint32_t>(b.size());
  if (la == 0 || lb == 0) return kEarly ? (0 >= need) : 0;
  const uint32_t* pa = a.data();
  const uint32_t* pb = b.data();
  const bool packed = la < kPackedLimit && lb < kPackedLimit;
  findSegments(a, b, rows);
  if (spare_.size() < arena_.size()) spare_.resize(arena_.size());
  auto cap = [](const Span& s) { return static_cast<int64_t>(std::min(s.ahi - s.alo, s.bhi - s.blo)); };
  stack_.clear();
  stack_.push_back(Span{0, la, 0, lb, 0, static_cast<uint32_t>(arena_.size())});
  int64_t m = 0;
  int64_t pending = cap(stack_.back());  // the most the stacked ranges can still add
  while (!stack_.empty()) {
    const Span s = stack_.back();
    stack_.pop_back();
    if constexpr (kEarly) pending -= cap(s);

    if (s.lo == s.hi) {
      // No run inside: difflib's search finds nothing to start from and
      // only lengthens the empty match at the corner over equal tokens.
      m += Common(pa, pb, s.alo, s.ahi, s.blo, s.bhi);
    } else {
      Piece* pieces = arena_.data();
      // difflib's longest match among the pieces.
      uint32_t bi, bj, bk;
      if (packed) {
        uint64_t best = 0;
        for (uint32_t x = s.lo; x < s.hi; ++x) best = std::max(best, Rank(pieces[x].i, pieces[x].j, pieces[x].len));
        bk = static_cast<uint32_t>(best >> 42);
        bi = kPackedLimit - 1 - static_cast<uint32_t>((best >> 21) & (kPackedLimit - 1));
        bj = kPackedLimit - 1 - static_cast<uint32_t>(best & (kPackedLimit - 1));
      } else {
        bi = pieces[s.lo].i, bj = pieces[s.lo].j, bk = pieces[s.lo].len;
        for (uint32_t x = s.lo + 1; x < s.hi; ++x) {
          const Piece& p = pieces[x];
          if (p.len > bk || (p.len == bk && (p.i < bi || (p.i == bi && p.j < bj)))) bi = p.i, bj = p.j, bk = p.len;
        }
      }
      // Popular tokens never start a match but may lengthen the best one at
      // either end, and with them whatever equal tokens follow.
      while (bi > s.alo && bj > s.blo && pa[bi - 1] == pb[bj - 1]) {
        --bi;
        --bj;
        ++bk;
      }
      bk += Common(pa, pb, bi + bk, s.ahi, bj + bk, s.bhi);
      m += bk;

      // Split the pieces between the range before the block and the range
      // after it, cut to them (a piece lies in at most one of the two: one
      // crossing the block would be longer than it). The first part is
      // compacted in place; the second goes aside and follows it.
      const int64_t tl_r = bi, tl_c = bj, br_r = bi + bk, br_c = bj + bk;
      uint32_t n_tl = s.lo, n_br = 0;
      Piece* spare = spare_.data();
      for (uint32_t x = s.lo; x < s.hi; ++x) {
        const Piece p = pieces[x];
        const int64_t d = static_cast<int64_t>(p.j) - p.i;
        const int64_t end = static_cast<int64_t>(p.i) + p.len;
        const int64_t f1 = std::max({static_cast<int64_t>(p.i), static_cast<int64_t>(s.alo), s.blo - d});
        const int64_t t1 = std::min({end, tl_r, tl_c - d});
        const int64_t f2 = std::max({static_cast<int64_t>(p.i), br_r, br_c - d});
        const int64_t t2 = std::min({end, static_cast<int64_t>(s.ahi), s.bhi - d});
        pieces[n_tl] = Piece{static_cast<uint32_t>(f1), static_cast<uint32_t>(f1 + d), static_cast<uint32_t>(t1 - f1)};
        n_tl += f1 < t1;
        spare[n_br] = Piece{static_cast<uint32_t>(f2), static_cast<uint32_t>(f2 + d), static_cast<uint32_t>(t2 - f2)};
        n_br += f2 < t2;
      }
      std::copy(spare, spare + n_br, pieces + n_tl);
      if (s.alo < bi && s.blo < bj) {
        stack_.push_back(Span{s.alo, bi, s.blo, bj, s.lo, n_tl});
        if constexpr (kEarly) pending += cap(stack_.back());
      }
      if (bi + bk < s.ahi && bj + bk < s.bhi) {
        stack_.push_back(Span{bi + bk, s.ahi, bj + bk, s.bhi, n_tl, n_tl + n_br});
        if constexpr (kEarly) pending += cap(stack_.back());
      }
    }
    if constexpr (kEarly) {
      if (m >= need) return 1;
      if (m + pending < need) return 0;
    }
  }
  if constexpr (kEarly) return m >= need;
  return static_cast<int>(m);
}

int Matcher::Count(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows) {
  return run<false>(a, b, rows, 0);
}

bool Matcher::Reaches(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows,
                      int need) {
  return run<true>(a, b, rows, need) != 0;
}

}  // namespace velmora::analysis::internal
