// The system's random source and SHA-256 behind the platform layer.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

std::string HexOf(const std::string& data, size_t piece) {
  Sha256 h;
  for (size_t i = 0; i < data.size(); i += piece) h.Update(std::string_view(data).substr(i, piece));
  return h.Hex();
}

TEST(Crypto, Sha256MatchesPublishedVectorsWhateverThePieces) {
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1} << 20, size_t{7}, size_t{64}}) {
      if (c.data.size() > 100000 && piece == 7) continue;
      EXPECT_EQ(HexOf(c.data, piece), c.hex) << c.data.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Crypto, RandomBytesFillsTheWholeBufferAfresh) {
  std::array<unsigned char, 48> a{}, b{};
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  EXPECT_NE(a, b);
  // 48 zero bytes from a working source has odds of 2^-384; the tail in
  // particular must be written.
  EXPECT_NE(std::string(a.begin() + 32, a.end()), std::string(16, '\0'));
}

TEST(Crypto, ConstantTimeEqualsComparesEveryByte) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"token-1234", "token-1234", true},
      {"token-1234", "token-1235", false},  // last byte
      {"Xoken-1234", "token-1234", false},  // first byte
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConstantTimeEquals(c.a.data(), c.b.data(), c.a.size()), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace velmora::platform
