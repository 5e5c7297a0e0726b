/*
 * Recognises TikTok links and handles in pasted text with RE2 patterns. Each pattern is a
 * function-local static, compiled once on first use and shared by later calls.
 */
#include "app/handles.h"

#include <algorithm>
#include <cctype>

#include <re2/re2.h>

#include "base/strings.h"
#include "notify/utf8.h"

namespace velmora::app {

namespace {

// Handle characters: ASCII letters, digits, "_", "." and "-".
const RE2& VideoLinkPattern() {
  // Anchored at the start only, so query parameters after the video number do not matter.
  static const RE2 re(
      "(?i)^https?://(?:(?:www\\.)?tiktok\\.com/@[a-z0-9_.\\-]+/video/[0-9]+"
      "|(?:vm|vt)\\.tiktok\\.com/[a-z0-9]+"
      "|(?:www\\.)?tiktok\\.com/t/[a-z0-9]+)");
  return re;
}

const RE2& ProfileLinkPattern() {
  static const RE2 re("(?i)tiktok\\.com/@([a-z0-9_.\\-]+)");
  return re;
}

const RE2& HandlePattern() {
  static const RE2 re("@?([A-Za-z0-9_.\\-]{2,64})");
  return re;
}

std::string Lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

bool IsVideoLink(std::string_view entry) {
  return RE2::PartialMatch(re2::StringPiece(entry.data(), entry.size()), VideoLinkPattern());
}

std::optional<std::string> normalizeHandle(std::string_view text) {
  // Pasted text often carries no-break or ideographic spaces.
  std::string t = notify::TrimSpace(text);
  std::string handle;
  // The link is tried first because it may sit inside longer text, while a bare handle must fill
  // the whole text: "@Some.Shop" gives "some.shop", but "some shop" gives nothing.
  if (RE2::PartialMatch(t, ProfileLinkPattern(), &handle)) return Lower(handle);
  if (RE2::FullMatch(t, HandlePattern(), &handle)) return Lower(handle);
  return std::nullopt;
}

}  // namespace velmora::app
