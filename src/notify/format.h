#pragma once
// The Telegram texts that describe alerts: the one-alert message, the
// instant message, the digest header and entries, with the number, age and
// hook helpers they use. All texts use Telegram's HTML mode; every piece of
// user or TikTok text is escaped before it enters a template. The first
// characters of the body lines are what FitCaption keys on.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/rule.h"

namespace velmora::notify {

// One line of the ranked digest.
struct DigestEntry {
  model::Alert Alert;
  int64_t Gain24 = 0;    // views gained over the last 24 hours
  bool Instant = false;  // an instant message went out since the last digest
};

// Escaping for Telegram's HTML mode: & < > in text and " in attribute
// values, as the named entities Telegram knows (&amp; &lt; &gt; &quot;).
// The apostrophe stays as it is: no text puts user text inside a
// single-quoted attribute.
std::string esc(std::string_view s);

// 12M, 1,5M, 46K, 2,3K, 999.
std::string FmtCompact(int64_t n);
// "N phút" below an hour, "N giờ" below two days, else "N,N ngày".
std::string AgeText(double hours);
// Sentence case for a transcribed hook.
std::string TidyHook(std::string_view text);

// True when the threshold is set (positive) and the gain reaches it.
bool InstantQualifies(int64_t gain24, int64_t threshold);

// The lines shared by the alert, instant and digest texts. The last is the
// video's address, escaped, and only for an http(s) address: with any other
// the text ends with the line before.
std::string AlertBody(int64_t gain, int gain_hours, const model::Alert& a);
std::string FormatAlert(const model::Alert& a);
std::string FormatInstant(int64_t gain24, const model::Alert& a);
std::string DigestHeader(int shown, int total, std::chrono::system_clock::time_point scan_time);
std::string FormatDigestEntry(int position, const DigestEntry& e);

// Higher 24-hour gain first, then more views, then the older alert; stable.
void SortDigest(std::vector<DigestEntry>& entries);

// FormatAlert texts joined by blank lines into messages of at most 3,800
// bytes; a longer single text is a message of its own.
std::vector<std::string> BuildMessages(const std::vector<model::Alert>& alerts);
inline constexpr size_t kMessagePackBytes = 3800;

}  // namespace velmora::notify
