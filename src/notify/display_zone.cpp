#include "notify/display_zone.h"

#include <exception>

#ifdef _WIN32
#include <date/date.h>
#else
#include <date/tz.h>
#endif
#include <fmt/format.h>

namespace velmora::notify {

DisplayZone DisplayZone::Load() {
#ifdef _WIN32
  // Windows keeps no IANA zone files for the date library to read.
  return Fixed("ICT", std::chrono::hours(7));
#else
  try {
    DisplayZone z;
    z.zone_ = date::locate_zone(kDisplayZoneName);
    z.name_ = kDisplayZoneName;
    return z;
  } catch (const std::exception&) {
    // No zone database (or not this zone): Vietnam keeps +7 all year.
    return Fixed("ICT", std::chrono::hours(7));
  }
#endif
}

DisplayZone DisplayZone::Fixed(std::string name, std::chrono::seconds offset) {
  DisplayZone z;
  z.name_ = std::move(name);
  z.fixed_ = offset;
  return z;
}

std::chrono::seconds DisplayZone::OffsetAt(std::chrono::system_clock::time_point t) const {
  if (!zone_) return fixed_;
#ifdef _WIN32
  return fixed_;
#else
  return zone_->get_info(std::chrono::floor<std::chrono::seconds>(t)).offset;
#endif
}

std::string DisplayZone::DayMonthTime(std::chrono::system_clock::time_point t) const {
  auto local = std::chrono::floor<std::chrono::seconds>(t) + OffsetAt(t);
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  auto tod = local - day;
  auto h = std::chrono::duration_cast<std::chrono::hours>(tod).count();
  auto m = std::chrono::duration_cast<std::chrono::minutes>(tod).count() % 60;
  return fmt::format("{:02}/{:02} {:02}:{:02}", unsigned(ymd.day()), unsigned(ymd.month()), h, m);
}

const DisplayZone& PackageZone() {
  static const DisplayZone zone = DisplayZone::Load();
  return zone;
}

std::string DisplayTime(std::chrono::system_clock::time_point t) { return PackageZone().DayMonthTime(t); }

}  // namespace velmora::notify
