/*
 * Interns every document's tokens into one vocabulary and builds each document's position index
 * along the way, then compares pairs on those arrays alone. Overlaps and Comparer keep a reference
 * to the Corpus and size their tables by its vocabulary, so it must outlive them. Overlaps gives a
 * cheap upper bound on the matches; Comparer turns the index into one Posting per row for Matcher.
 */
#include "analysis/corpus.h"

#include <algorithm>
#include <limits>

#include "analysis/interner.h"

namespace velmora::analysis::internal {

Corpus::Corpus(const std::vector<std::span<const std::string>>& docs) {
  size_t total = 0;
  for (const auto& d : docs) total += d.size();
  Interner interner;
  interner.Reset(total / 8 + 16);
  docs_.resize(docs.size());
  std::vector<uint32_t> count, slot;
  for (size_t d = 0; d < docs.size(); ++d) {
    Doc& doc = docs_[d];
    const auto tokens = docs[d];
    const auto len = static_cast<uint32_t>(tokens.size());
    doc.ids.resize(len);
    for (uint32_t p = 0; p < len; ++p) doc.ids[p] = interner.Add(tokens[p]);
    if (count.size() < interner.size()) {
      count.resize(interner.size(), 0);
      slot.resize(interner.size(), 0);
    }
    // count is all zeros here for each document (the loop below clears what it used), so a zero
    // marks a first appearance. A first document a b a gives ids 0 1 0, keys 0 1, counts 2 1,
    // first 0 2 and positions 0 2 1.
    for (uint32_t id : doc.ids) {
      if (count[id]++ == 0) doc.keys.push_back(id);
    }
    const size_t distinct = doc.keys.size();
    doc.counts.resize(distinct);
    doc.first.resize(distinct);
    doc.popular.resize(distinct);
    uint32_t at = 0;
    for (size_t k = 0; k < distinct; ++k) {
      const uint32_t id = doc.keys[k];
      doc.counts[k] = count[id];
      doc.first[k] = at;
      doc.popular[k] = IsPopular(count[id], len);
      slot[id] = at;
      at += count[id];
      count[id] = 0;
    }
    doc.positions.resize(len);
    for (uint32_t p = 0; p < len; ++p) doc.positions[slot[doc.ids[p]]++] = p;
  }
  vocab_ = interner.size();
}

void Overlaps::Load(size_t x) {
  // Only the loaded document's keys can be nonzero, so clearing those is enough.
  if (any_) {
    for (uint32_t key : corpus_.Keys(loaded_)) counts_[key] = 0;
  }
  const auto keys = corpus_.Keys(x);
  for (size_t q = 0; q < keys.size(); ++q) counts_[keys[q]] = corpus_.Occurrences(x, q);
  loaded_ = x;
  any_ = true;
}

int Overlaps::With(size_t y) const {
  const auto keys = corpus_.Keys(y);
  int n = 0;
  for (size_t q = 0; q < keys.size(); ++q) n += static_cast<int>(std::min(counts_[keys[q]], corpus_.Occurrences(y, q)));
  return n;
}

Comparer::Comparer(const Corpus& corpus)
    : corpus_(corpus), slots_(corpus.vocabulary()) {}

void Comparer::prepare(size_t a, size_t b) {
  // Before the counter wraps, old stamps go back to 0; otherwise a reused generation could match a
  // stale slot pointing into another document.
  if (gen_ == std::numeric_limits<uint32_t>::max()) {
    for (Slot& slot : slots_) slot.stamp = 0;
    gen_ = 0;
  }
  ++gen_;
  const Corpus::Doc& db = corpus_.docs_[b];
  for (size_t k = 0; k < db.keys.size(); ++k) {
    slots_[db.keys[k]] = db.popular[k] ? Slot{gen_, 0, nullptr} : Slot{gen_, db.counts[k], &db.positions[db.first[k]]};
  }
  const auto a_ids = corpus_.Ids(a);
  rows_.resize(a_ids.size());
  for (size_t i = 0; i < a_ids.size(); ++i) {
    const Slot& slot = slots_[a_ids[i]];
    rows_[i] = slot.stamp == gen_ ? Posting{slot.pos, slot.n} : Posting{};
  }
}

int Comparer::Count(size_t a, size_t b) {
  prepare(a, b);
  return matcher_.Count(corpus_.Ids(a), corpus_.Ids(b), rows_);
}

bool Comparer::Reaches(size_t a, size_t b, int need) {
  prepare(a, b);
  return matcher_.Reaches(corpus_.Ids(a), corpus_.Ids(b), rows_, need);
}

}  // namespace velmora::analysis::internal
