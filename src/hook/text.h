#pragma once
// Text helpers of hook extraction: the one normal form every phrase test
// runs on, reading the spoken text out of a WebVTT file, and recognising
// what whisper makes up on music or silence.
#include <string>
#include <string_view>

namespace velmora::hook {

// Cut-off that keeps every cue of a WebVTT text.
inline constexpr double kWholeText = 1'000'000'000;

// Unicode NFC, lower case (full Unicode, so Vietnamese capitals match the
// phrase lists), every run of ASCII white space made one space, trimmed.
// Bytes that are not UTF-8 become U+FFFD.
std::string Normalize(std::string_view text);

// The first `n` words (split at any Unicode white space) joined by single
// spaces.
std::string firstWords(std::string_view text, int n);

// The spoken text of the cues that start at or before `cutoff_seconds`, in
// file order, markup removed, a cue that repeats the one kept before it
// dropped (TikTok's automatic subtitles roll lines over from cue to cue).
std::string ParseVTTHook(std::string_view vtt, double cutoff_seconds);

// Whether a transcript is what whisper invents on music or silence: empty,
// or shorter than 130 characters and holding one of the phantom phrases.
bool IsHallucination(std::string_view text);

// Whether the normalised text holds a phrase that only turns up when
// whisper hears music.
bool HasMusicMarker(std::string_view text);

// Number of Unicode characters (code points) in UTF-8 text.
size_t CharCount(std::string_view text);

}  // namespace velmora::hook
