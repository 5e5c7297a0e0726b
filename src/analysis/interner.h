#pragma once
// Token text → small integer ids, first come first numbered. Most words are
// at most 8 bytes long and are kept as one 64-bit word right in the table's
// slot, so looking one up touches one slot and neither hashes byte by byte
// nor compares memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::analysis::internal {

class Interner {
 public:
  static constexpr uint32_t kAbsent = 0xFFFFFFFFu;

  // Forgets every token; room for about `expected` distinct ones before
  // the table grows.
  void Reset(size_t expected);
  // The id of `s`, a new one when it is not there yet. `s` must stay alive
  // and unchanged while the interner is in use.
  uint32_t Add(const std::string& s) {
    if (2 * (strings_.size() + 1) > table_.size()) grow();
    const Key k = MakeKey(s);
    const size_t mask = table_.size() - 1;
    for (size_t i = Slot(k);; i = (i + 1) & mask) {
      Entry& e = table_[i];
      if (e.id == kAbsent) {
        e = Entry{k.word, k.len, static_cast<uint32_t>(strings_.size())};
        strings_.push_back(&s);
        return e.id;
      }
      if (e.word == k.word && e.len == k.len && (k.len <= 8 || *strings_[e.id] == s)) return e.id;
    }
  }
  // The id of `s`, or kAbsent.
  uint32_t Find(const std::string& s) const {
    if (table_.empty()) return kAbsent;
    const Key k = MakeKey(s);
    const size_t mask = table_.size() - 1;
    for (size_t i = Slot(k);; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.id == kAbsent) return kAbsent;
      if (e.word == k.word && e.len == k.len && (k.len <= 8 || *strings_[e.id] == s)) return e.id;
    }
  }
  size_t size() const { return strings_.size(); }

 private:
  struct Key {
    uint64_t word;  // the bytes (up to 8), else a hash of them
    uint32_t len;
  };
  struct Entry {
    uint64_t word;
    uint32_t len;
    uint32_t id;  // kAbsent: empty
  };

  static uint64_t Load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static uint32_t Load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static Key MakeKey(const std::string& s) {
    const char* p = s.data();
    const size_t n = s.size();
    if (n >= 4 && n <= 8) {  // two overlapping loads cover every byte
      return Key{Load32(p) | (static_cast<uint64_t>(Load32(p + n - 4)) << (8 * (n - 4))), static_cast<uint32_t>(n)};
    }
    if (n < 4) {
      if (n == 0) return Key{0, 0};
      const auto u = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
      return Key{u(0) | (u(n / 2) << (8 * (n / 2))) | (u(n - 1) << (8 * (n - 1))), static_cast<uint32_t>(n)};
    }
    return Key{LongHash(p, n), static_cast<uint32_t>(n)};
  }
  static uint64_t LongHash(const char* p, size_t n);
  // The home slot: the top bits of one multiply.
  size_t Slot(const Key& k) const {
    return static_cast<size_t>(((k.word ^ (static_cast<uint64_t>(k.len) << 58)) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void grow();

  std::vector<Entry> table_;
  int shift_ = 64;
  std::vector<const std::string*> strings_;  // per id
};

}  // namespace velmora::analysis::internal
