#pragma once
// Telegram's reading of a text sent with parse_mode "HTML", as the Bot API
// does it: the supported tags, properly nested and closed; the entities
// &lt; &gt; &amp; &quot; and numeric ones decoded; a "&" that starts no
// entity kept as it stands; any other "<" an error. Used by the fake
// Telegram to refuse what the real one refuses, and by tests to see the
// text a reader would see.
#include <string>
#include <string_view>

namespace velmora::testing {

struct TelegramHTML {
  bool ok = false;
  std::string text;   // what the reader sees (tags gone, entities decoded)
  std::string error;  // Telegram's complaint when not ok
};

TelegramHTML ParseTelegramHTML(std::string_view html);

}  // namespace velmora::testing
