#pragma once
// The matching engine behind Ratio, working on tokens already turned into
// integer ids so that no text is hashed or compared in the inner loops.
//
// It gives exactly what difflib's SequenceMatcher gives, without re-running
// difflib's row-by-row search on every sub-range. difflib's search finds,
// inside a rectangle of a × b, the longest diagonal run of equal tokens
// that are in b's index (popular tokens are not), cut at the rectangle's
// edges; among equally long runs it keeps the one that ends first (lowest
// row of a, then lowest position of b); then it lengthens that run over
// equal tokens of any kind at both ends. Here every maximal diagonal run is
// found once ("segments"), each sub-range keeps only the pieces of runs that
// lie inside it, and its search is a pass over those pieces with the same
// cutting and tie-break. Only the sum of the block sizes is kept: the final
// sort and merge of difflib's block list never change that sum.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::analysis::internal {

// The ascending positions in b of one token of a; empty when b lacks the
// token or the token is popular in b.
struct Posting {
  const uint32_t* pos = nullptr;
  uint32_t n = 0;
};

// difflib's automatic junk rule: in a list of 200 tokens or more, a token
// occurring more than len/100 + 1 times is dropped from the index.
inline bool IsPopular(size_t count, size_t len) { return len >= 200 && count > len / 100 + 1; }

// The smallest M with 2.0·M/T ≥ t (evaluated as Ratio evaluates it), or
// `limit` + 1 when no M up to `limit` gets there.
int NeededMatches(double t, size_t total, int limit);

// Scratch for comparisons; reuse one per thread to avoid allocations.
class Matcher {
 public:
  // M of the pair. `rows[i]` is the posting of a[i] in b. An id of a that b
  // lacks must equal no id of b (the block extension compares ids).
  int Count(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows);
  // Whether M ≥ need; stops as soon as the answer is certain.
  bool Reaches(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows, int need);

 private:
  // A diagonal run a[i..i+len) = b[j..j+len) of indexed tokens.
  struct Piece {
    uint32_t i, j, len;
  };
  // A pending sub-range and the pieces of runs inside it (arena_[lo, hi)).
  struct Span {
    uint32_t alo, ahi, blo, bhi;
    uint32_t lo, hi;
  };

  template <bool kEarly>
  int run(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows, int need);
  void findSegments(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows);
  // The length of the run of indexed matches starting at (i, j).
  static uint32_t runFrom(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<const Posting> rows,
                          uint32_t i, uint32_t j) {
    uint32_t len = 1;
    const auto la = static_cast<uint32_t>(a.size()), lb = static_cast<uint32_t>(b.size());
    while (i + len < la && j + len < lb && a[i + len] == b[j + len] && rows[i + len].n != 0) ++len;
    return len;
  }

  // Pieces of the pending ranges, each range's contiguous. A range split in
  // two hands its place to the halves (a piece goes to at most one: one in
  // both would be longer than the block between them); spare_ holds the
  // second half meanwhile.
  std::vector<Piece> arena_;
  std::vector<Piece> spare_;
  std::vector<uint32_t> active_;  // rows with postings
  std::vector<Span> stack_;
};

}  // namespace velmora::analysis::internal
