/*
 * Converts between local wall-clock minutes as text and time points. Parsing checks the
 * punctuation, then the digits, then the calendar, and only then asks mktime for the instant;
 * formatting goes the other way through LocalTm.
 */
#include "importer/local_time.h"

#include <ctime>

#include <fmt/format.h>

#include "base/timefmt.h"

namespace velmora::importer {
namespace {

// Accepts digits alone, without sign or blank. After a failure out may hold a partial number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TimePoint> ParseLocalMinute(std::string_view s) {
  int year, month, day, hour, minute;
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':') return std::nullopt;
  if (!Digits(s, 0, 4, year) || !Digits(s, 5, 2, month) || !Digits(s, 8, 2, day) || !Digits(s, 11, 2, hour) ||
      !Digits(s, 14, 2, minute)) {
    return std::nullopt;
  }
  // mktime would quietly turn 2023-02-29 into 1 March, so impossible dates must be refused before
  // it runs.
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59) return std::nullopt;

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;  // the zone's rules say whether summer time applies
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;  // seconds are 0, so -1 is never a real answer
  return std::chrono::system_clock::from_time_t(t);
}

// Puts the day first and uses slashes, so ParseLocalMinute does not read this text back.
std::string FormatLocalMinute(TimePoint t) {
  std::tm tm = LocalTm(t);
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min);
}

}  // namespace velmora::importer
