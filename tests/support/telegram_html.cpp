#include "support/telegram_html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace velmora::testing {
namespace {

constexpr std::array<std::string_view, 16> kTags = {"a",    "b",          "strong",   "i",   "em",   "s",
                                                     "strike", "del",     "u",        "ins", "span", "tg-spoiler",
                                                     "tg-emoji", "code",  "pre",      "blockquote"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the entity at html[i] ("&") into `out` and moves `i` past it;
// false (nothing moved) when no entity starts there.
bool DecodeEntity(std::string_view html, size_t& i, std::string& out) {
  size_t semi = html.find(';', i + 1);
  if (semi == std::string_view::npos || semi - i > 10) return false;
  std::string_view name = html.substr(i + 1, semi - i - 1);
  uint32_t cp = 0;
  if (name == "lt") cp = '<';
  else if (name == "gt") cp = '>';
  else if (name == "amp") cp = '&';
  else if (name == "quot") cp = '"';
  else if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    for (char c : digits) {
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else return false;
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) return false;
    }
    if (cp == 0) return false;
  } else {
    return false;
  }
  AppendUTF8(out, cp);
  i = semi + 1;
  return true;
}

TelegramHTML Refuse(std::string error) {
  TelegramHTML r;
  r.error = "Bad Request: can't parse entities: " + std::move(error);
  return r;
}

}  // namespace

TelegramHTML ParseTelegramHTML(std::string_view html) {
  TelegramHTML r;
  std::vector<std::string> open;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '&') {
      if (!DecodeEntity(html, i, r.text)) r.text += html[i++];
      continue;
    }
    if (c != '<') {
      r.text += c;
      ++i;
      continue;
    }
    const size_t begin = i;
    const std::string at = " at byte offset " + std::to_string(begin);
    if (i + 1 < html.size() && html[i + 1] == '/') {
      size_t close = html.find('>', i);
      if (close == std::string_view::npos) return Refuse("Unclosed end tag" + at);
      std::string name = Lower(html.substr(i + 2, close - i - 2));
      if (open.empty()) return Refuse("Unexpected end tag" + at);
      if (name != open.back()) {
        return Refuse("Unmatched end tag" + at + ", expected \"</" + open.back() + ">\", found \"</" + name + ">\"");
      }
      open.pop_back();
      i = close + 1;
      continue;
    }
    ++i;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
    if (i >= html.size()) return Refuse("Unclosed start tag" + at);
    std::string name = Lower(html.substr(begin + 1, i - begin - 1));
    if (std::find(kTags.begin(), kTags.end(), name) == kTags.end()) {
      return Refuse("Unsupported start tag \"" + name + "\"" + at);
    }
    // Attributes: skipped up to the tag's end, quoted values included.
    char quote = 0;
    while (i < html.size() && (quote || html[i] != '>')) {
      if (quote && html[i] == quote) quote = 0;
      else if (!quote && (html[i] == '"' || html[i] == '\'')) quote = html[i];
      ++i;
    }
    if (i >= html.size()) return Refuse("Unclosed start tag" + at);
    open.push_back(name);
    ++i;
  }
  if (!open.empty()) return Refuse("Can't find end tag corresponding to start tag \"" + open.back() + "\"");
  r.ok = true;
  return r;
}

}  // namespace velmora::testing
