/*
 * Hashes tokens longer than 8 bytes and sizes the open-addressing table, whose slot count stays a
 * power of two so that a mask can wrap the probe.
 */
#include "analysis/interner.h"

namespace velmora::analysis::internal {

uint64_t Interner::LongHash(const char* p, size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull;
  for (size_t i = 0; i + 8 <= n; i += 8) h = ((h ^ Load64(p + i)) * kMul) ^ (h >> 31);
  // The last 8 bytes, overlapping the loop's where needed: for n = 12 the loop took bytes 0–7 and
  // this takes 4–11.
  h = ((h ^ Load64(p + n - 8)) * kMul) ^ (h >> 31);
  // Spread into the low bits as well: equal lengths differ only here.
  return h ^ (h >> 29);
}

void Interner::Reset(size_t expected) {
  int bits = 4;
  while ((size_t{1} << bits) < 2 * expected) ++bits;
  table_.assign(size_t{1} << bits, Entry{0, 0, kAbsent});
  shift_ = 64 - bits;
  strings_.clear();
}

void Interner::grow() {
  const int bits = table_.empty() ? 4 : 64 - shift_ + 1;
  std::vector<Entry> old;
  old.swap(table_);
  table_.assign(size_t{1} << bits, Entry{0, 0, kAbsent});
  shift_ = 64 - bits;
  const size_t mask = table_.size() - 1;
  for (const Entry& e : old) {
    if (e.id == kAbsent) continue;
    // The stored word is enough to place an entry anew, so no string is read again.
    size_t i = Slot(Key{e.word, e.len});
    while (table_[i].id != kAbsent) i = (i + 1) & mask;
    table_[i] = e;
  }
}

}  // namespace velmora::analysis::internal
