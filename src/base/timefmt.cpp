#include "base/timefmt.h"

#include <algorithm>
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
#ifdef _WIN32
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local = LocalTm(t);
  std::tm utc{};
  gmtime_s(&utc, &tt);
  utc.tm_isdst = local.tm_isdst;
  return std::chrono::duration_cast<std::chrono::minutes>(
      std::chrono::seconds(static_cast<long long>(std::difftime(std::mktime(&local), std::mktime(&utc)))));
#else
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(LocalTm(t).tm_gmtoff));
#endif
}

std::tm LocalTm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &tt);
#else
  localtime_r(&tt, &local);
#endif
  return local;
}

std::string FormatLocal(std::chrono::system_clock::time_point t, std::chrono::minutes utc_offset) {
  using std::chrono::seconds;
  auto local = std::chrono::floor<seconds>(t) + utc_offset;
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<seconds> tod{local - day};
  long long off = utc_offset.count();
  long long abs_off = off < 0 ? -off : off;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     off < 0 ? '-' : '+', abs_off / 60, abs_off % 60);
}

std::chrono::system_clock::time_point LocalSlotOf(std::chrono::system_clock::time_point t, int hour, int minute,
                                                  const OffsetFn& utc_offset) {
  using std::chrono::minutes;
  using TimePoint = std::chrono::system_clock::time_point;
  minutes off = utc_offset(t);
  auto wall = std::chrono::floor<days>(t + off) + std::chrono::hours(hour) + minutes(minute);
  auto with = [&](minutes o) { return std::chrono::time_point_cast<TimePoint::duration>(wall - o); };
  TimePoint slot = with(off);
  minutes at = utc_offset(slot);
  if (at == off) return slot;
  // On a day the offset changes, the slot's own offset decides.
  TimePoint moved = with(at);
  if (utc_offset(moved) == at) return moved;
  // A wall-clock time the change skips comes as late as the gap is long
  // (02:30 becomes 03:30), as the C library reads it.
  return std::max(slot, moved);
}

// Each day's slot is worked out on that day's own offset, so the wall-clock
// time holds across a change of offset; a slot is never moved onto another
// local date, which an adjustment of the candidate by the difference of
// offsets can do.
std::chrono::system_clock::time_point NextLocalClock(std::chrono::system_clock::time_point t, int hour,
                                                     int minute, const OffsetFn& utc_offset) {
  auto slot = LocalSlotOf(t, hour, minute, utc_offset);
  if (slot > t) return slot;
  // Noon of the next day always lies on the next local date, whatever the
  // offsets do around midnight.
  auto tomorrow = LocalSlotOf(t, 12, 0, utc_offset) + days(1);
  return LocalSlotOf(tomorrow, hour, minute, utc_offset);
}

}  // namespace velmora
