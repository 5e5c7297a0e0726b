#pragma once
// Token text → small integer ids, first come first numbered. Most words are
// at most 8 bytes long and are kept as one 64-bit word, so looking one up
// neither hashes byte by byte nor compares memory.
#include <cstdint>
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
  uint32_t Add(const std::string& s);
  // The id of `s`, or kAbsent.
  uint32_t Find(const std::string& s) const;
  size_t size() const { return keys_.size(); }

 private:
  struct Key {
    uint64_t word;  // the bytes (up to 8), else a hash of them
    uint32_t len;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    uint32_t tag;
    uint32_t id;  // kAbsent: empty
  };
  static Key MakeKey(const std::string& s);
  static uint64_t Mix(const Key& k);
  bool same(uint32_t id, const Key& k, const std::string& s) const {
    return keys_[id] == k && (k.len <= 8 || *strings_[id] == s);
  }
  void grow();

  std::vector<Slot> table_;
  int shift_ = 64;
  std::vector<Key> keys_;                    // per id
  std::vector<const std::string*> strings_;  // per id
};

}  // namespace velmora::analysis::internal
