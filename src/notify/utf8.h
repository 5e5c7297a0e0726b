#pragma once
// Code-point helpers for the Telegram texts. Telegram counts caption
// lengths in characters, and every cut made here must land between two
// characters. Bytes that are not valid UTF-8 count as one character each and
// come out as U+FFFD when a text is rebuilt.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace velmora::notify {

// The text's code points.
std::vector<char32_t> Runes(std::string_view s);
// The code points encoded as UTF-8.
std::string FromRunes(const std::vector<char32_t>& runes, size_t begin = 0,
                      size_t end = static_cast<size_t>(-1));
void AppendRune(std::string& out, char32_t r);

// Number of code points.
size_t RuneCount(std::string_view s);
// The first `n` code points of `s` (all of it when shorter).
using velmora::FirstRunes;

// Unicode white space, and text without it at either end.
using velmora::IsSpace;
using velmora::TrimSpace;

}  // namespace velmora::notify
