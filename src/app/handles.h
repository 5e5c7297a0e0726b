#pragma once
// Reading TikTok channels out of what the user pastes: bare handles,
// profile links and video links.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

// A video link (a profile's video page, or one of TikTok's short links)
// that must be resolved to its channel through yt-dlp.
bool IsVideoLink(std::string_view entry);

// The lower-case handle of a profile link (anywhere in the text) or of a
// bare handle of 2 to 64 characters with an optional "@"; nullopt otherwise.
std::optional<std::string> normalizeHandle(std::string_view text);

}  // namespace velmora::app
