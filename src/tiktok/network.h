#pragma once
// The way yt-dlp reaches TikTok: an optional proxy and an optional cookies
// file (Netscape cookies.txt) from the settings. Every yt-dlp call that goes
// to TikTok carries the same arguments, built here; the program's own
// checks (--version, -U) carry none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tiktok/tools.h"

namespace velmora::tiktok {

// What stands for a proxy password wherever the address is shown.
inline constexpr std::string_view kPasswordMask = "***";

// An empty address (no proxy) or scheme://[user[:password]@]host[:port][/]
// with scheme http, https, socks5 or socks5h; the error is the sentence the
// settings page shows.
std::optional<Error> CheckProxy(std::string_view proxy);

// The address with its password replaced by kPasswordMask; unchanged when
// it has none (or does not read as an address).
std::string MaskProxy(std::string_view proxy);

// An empty path (no cookies) or a regular file this program can read.
std::optional<Error> CheckCookiesFile(const std::string& path);

// "--proxy <address>" and "--cookies <path>", each when set, in that order.
std::vector<std::string> NetworkArgs(const Tools& tools);

// `text` with the proxy's password (as written and percent-decoded) masked:
// yt-dlp may echo the address in its errors.
std::string HideProxyPassword(std::string text, std::string_view proxy);

}  // namespace velmora::tiktok
