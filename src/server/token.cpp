#include "server/token.h"

#include <array>

#include "platform/platform.h"

namespace velmora::server {

Result<std::string> RandomToken() {
  std::array<unsigned char, 32> bytes{};
  if (!platform::RandomBytes(bytes)) {
    return Fail("không tạo được khóa phiên ngẫu nhiên");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  platform::Cleanse(bytes.data(), bytes.size());
  return out;
}

bool SecretEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return platform::ConstantTimeEquals(a.data(), b.data(), a.size());
}

}  // namespace velmora::server
