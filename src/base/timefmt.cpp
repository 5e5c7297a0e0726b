#include "base/timefmt.h"

#include <ctime>

#include <fmt/format.h>

namespace velmora {
namespace {

using std::chrono::days;
using std::chrono::microseconds;

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::floor<microseconds>(t);
  auto day = std::chrono::floor<days>(us);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<microseconds> tod{us - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view s) {
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  if (!Digits(s, pos, 4, y) || !Expect(s, pos, '-') || !Digits(s, pos, 2, mo) ||
      !Expect(s, pos, '-') || !Digits(s, pos, 2, d))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  if (!Digits(s, pos, 2, h) || !Expect(s, pos, ':') || !Digits(s, pos, 2, mi) ||
      !Expect(s, pos, ':') || !Digits(s, pos, 2, sec))
    return std::nullopt;
  int64_t frac_us = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int scale = 100000;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac_us += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset_sec = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, pos, 2, oh)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!Digits(s, pos, 2, om)) return std::nullopt;
      if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!Digits(s, pos, 2, os)) return std::nullopt;
      }
    } else if (pos + 2 <= s.size()) {
      if (!Digits(s, pos, 2, om)) return std::nullopt;  // "+0700"
    }
    offset_sec = sign * (oh * 3600 + om * 60 + os);
  }
  if (pos != s.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                  std::chrono::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(sec) + microseconds(frac_us) - std::chrono::seconds(offset_sec);
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(t);
}

std::chrono::minutes LocalOffset(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
#ifdef _WIN32
  std::tm local{};
  std::tm utc{};
  localtime_s(&local, &tt);
  gmtime_s(&utc, &tt);
  utc.tm_isdst = local.tm_isdst;
  return std::chrono::duration_cast<std::chrono::minutes>(
      std::chrono::seconds(static_cast<long long>(std::difftime(std::mktime(&local), std::mktime(&utc)))));
#else
  std::tm local{};
  localtime_r(&tt, &local);
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
#endif
}

}  // namespace velmora
