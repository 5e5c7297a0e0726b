#include "analysis/interner.h"

#include <cstring>

namespace velmora::analysis::internal {
namespace {

inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

Interner::Key Interner::MakeKey(const std::string& s) {
  const char* p = s.data();
  const size_t n = s.size();
  const auto u = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
  if (n >= 4 && n <= 8) {  // two overlapping loads cover every byte
    return Key{Load32(p) | (static_cast<uint64_t>(Load32(p + n - 4)) << (8 * (n - 4))), static_cast<uint32_t>(n)};
  }
  if (n < 4) {
    if (n == 0) return Key{0, 0};
    return Key{u(0) | (u(n / 2) << (8 * (n / 2))) | (u(n - 1) << (8 * (n - 1))), static_cast<uint32_t>(n)};
  }
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull;
  for (size_t i = 0; i + 8 <= n; i += 8) h = ((h ^ Load64(p + i)) * kMul) ^ (h >> 31);
  h = ((h ^ Load64(p + n - 8)) * kMul) ^ (h >> 31);
  return Key{h, static_cast<uint32_t>(n)};
}

uint64_t Interner::Mix(const Key& k) {
  uint64_t h = (k.word ^ (static_cast<uint64_t>(k.len) << 57) ^ 0x243F6A8885A308D3ull) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  return h * 0x94D049BB133111EBull;
}

void Interner::Reset(size_t expected) {
  int bits = 4;
  while ((size_t{1} << bits) < 2 * expected) ++bits;
  table_.assign(size_t{1} << bits, Slot{0, kAbsent});
  shift_ = 64 - bits;
  keys_.clear();
  strings_.clear();
}

void Interner::grow() {
  const int bits = 64 - shift_ + 1;
  table_.assign(size_t{1} << bits, Slot{0, kAbsent});
  shift_ = 64 - bits;
  const size_t mask = table_.size() - 1;
  for (uint32_t id = 0; id < keys_.size(); ++id) {
    const uint64_t h = Mix(keys_[id]);
    size_t i = h >> shift_;
    while (table_[i].id != kAbsent) i = (i + 1) & mask;
    table_[i] = Slot{static_cast<uint32_t>(h), id};
  }
}

uint32_t Interner::Add(const std::string& s) {
  if (table_.empty() || 2 * (keys_.size() + 1) > table_.size()) grow();
  const Key k = MakeKey(s);
  const uint64_t h = Mix(k);
  const auto tag = static_cast<uint32_t>(h);
  const size_t mask = table_.size() - 1;
  for (size_t i = h >> shift_;; i = (i + 1) & mask) {
    Slot& slot = table_[i];
    if (slot.id == kAbsent) {
      slot = Slot{tag, static_cast<uint32_t>(keys_.size())};
      keys_.push_back(k);
      strings_.push_back(&s);
      return slot.id;
    }
    if (slot.tag == tag && same(slot.id, k, s)) return slot.id;
  }
}

uint32_t Interner::Find(const std::string& s) const {
  if (table_.empty()) return kAbsent;
  const Key k = MakeKey(s);
  const uint64_t h = Mix(k);
  const auto tag = static_cast<uint32_t>(h);
  const size_t mask = table_.size() - 1;
  for (size_t i = h >> shift_;; i = (i + 1) & mask) {
    const Slot& slot = table_[i];
    if (slot.id == kAbsent) return kAbsent;
    if (slot.tag == tag && same(slot.id, k, s)) return slot.id;
  }
}

}  // namespace velmora::analysis::internal
