#pragma once
// Many token lists interned into one vocabulary, each with its position
// index built once, so that comparing every pair of a channel's transcripts
// hashes no text and rebuilds no index. Comparisons give exactly what Ratio
// gives on the same lists.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/matcher.h"

namespace velmora::analysis::internal {

class Corpus {
 public:
  explicit Corpus(const std::vector<std::span<const std::string>>& docs);

  size_t size() const { return docs_.size(); }
  size_t length(size_t d) const { return docs_[d].ids.size(); }
  size_t vocabulary() const { return vocab_; }
  // Document d as token ids.
  std::span<const uint32_t> Ids(size_t d) const { return docs_[d].ids; }
  // The distinct token ids of document d (in order of first appearance)
  // and how often each occurs in it.
  std::span<const uint32_t> Keys(size_t d) const { return docs_[d].keys; }
  uint32_t Occurrences(size_t d, size_t key_index) const { return docs_[d].counts[key_index]; }

 private:
  friend class Comparer;
  // Small per-document arrays rather than a few big shared ones: they come
  // from (and go back to) the allocator's pool, where big blocks would be
  // fresh pages, faulted in again on every clustering.
  struct Doc {
    std::vector<uint32_t> ids;        // per position: the token id
    std::vector<uint32_t> positions;  // grouped by token, ascending within a token
    std::vector<uint32_t> keys;       // per distinct token: its id,
    std::vector<uint32_t> counts;     // how often it occurs,
    std::vector<uint32_t> first;      // where its positions begin,
    std::vector<uint8_t> popular;     // whether it is left out of the index
  };
  std::vector<Doc> docs_;
  size_t vocab_ = 0;
};

// Σ over tokens of min(count in x, count in y): no matching can pair up
// more tokens than this (difflib's quick_ratio bound). Holds one document's
// counts at a time so that comparing it with many others is a single pass
// over each of them.
class Overlaps {
 public:
  explicit Overlaps(const Corpus& corpus) : corpus_(corpus), counts_(corpus.vocabulary(), 0) {}
  void Load(size_t x);
  int With(size_t y) const;

 private:
  const Corpus& corpus_;
  std::vector<uint32_t> counts_;
  size_t loaded_ = 0;
  bool any_ = false;
};

// Compares documents of one corpus; one per thread.
class Comparer {
 public:
  explicit Comparer(const Corpus& corpus);
  // M of Ratio(doc a, doc b): the ratio is 2.0·M / (len a + len b).
  int Count(size_t a, size_t b);
  // Whether M ≥ need, stopping as soon as that is settled.
  bool Reaches(size_t a, size_t b, int need);

 private:
  void prepare(size_t a, size_t b);

  const Corpus& corpus_;
  // Vocabulary id → its posting in the current b, valid when stamped with
  // the current generation (so nothing is cleared between pairs).
  struct Slot {
    uint32_t stamp = 0;
    uint32_t n = 0;
    const uint32_t* pos = nullptr;
  };
  std::vector<Slot> slots_;
  uint32_t gen_ = 0;
  std::vector<Posting> rows_;
  Matcher matcher_;
};

}  // namespace velmora::analysis::internal
