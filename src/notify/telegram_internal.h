#pragma once
// Pieces of the Telegram client that tests look at directly.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::notify {

// The part of a Bot API reply that is read. A reply that is not a JSON
// object leaves the zero values and `json` false.
struct tgResp {
  bool ok = false;
  std::string description;
  int64_t retry_after = 0;
  bool json = false;
};
tgResp decodeReply(std::string_view body);

// A whole number of seconds as hours, minutes and seconds: 5s, 1m30s, 1h0m0s.
std::string FormatWait(std::chrono::seconds d);

// True when the token can stand in the address path as it is: letters,
// digits and ":", "_", "-", ".", "~" (Bot API tokens are "<digits>:<letters,
// digits, _ and ->"). Anything else could change the address that is called.
bool TokenUsable(std::string_view token);

}  // namespace velmora::notify
