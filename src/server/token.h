#pragma once
// Per-launch secrets of the bridge: the one-time address token and the
// session cookie value.
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::server {

// 32 random bytes from the system's cryptographic generator, as 64
// lower-case hex digits.
Result<std::string> RandomToken();

// Compares in time that depends only on the lengths, so a guesser learns
// nothing from how quickly a wrong token is refused.
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace velmora::server
