#ifdef _WIN32
#include "platform/windows/win.h"

// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <memory>

#include "platform/platform.h"

namespace velmora::platform {

bool RandomBytes(std::span<unsigned char> out) {
  // The system's preferred generator; no algorithm handle to keep.
  for (size_t done = 0; done < out.size();) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += chunk;
  }
  return true;
}

void Cleanse(void* p, size_t n) { SecureZeroMemory(p, n); }

bool ConstantTimeEquals(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const volatile unsigned char*>(a);
  auto* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  State() {
    ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
         BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  if (!state_->ok) return;
  // BCryptHashData takes at most 4 GiB at a time.
  while (!data.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, p, chunk, 0))) {
      state_->ok = false;
      return;
    }
    data.remove_prefix(chunk);
  }
}

std::string Sha256::Hex() {
  unsigned char md[32];
  // A failed provider gives an empty digest, which matches no published sum.
  if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, md, sizeof md, 0))) return {};
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace velmora::platform
#endif  // _WIN32
