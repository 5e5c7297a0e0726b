#pragma once
// The time zone every time in a Telegram text is shown in: Vietnam's zone
// from the system's time-zone database, or a fixed "ICT" at +7 hours when
// the database cannot be read.
#include <chrono>
#include <string>

namespace date {
class time_zone;
}

namespace velmora::notify {

inline constexpr const char* kDisplayZoneName = "Asia/Ho_Chi_Minh";

class DisplayZone {
 public:
  // kDisplayZoneName, or the fixed ICT zone when it cannot be loaded.
  static DisplayZone Load();
  static DisplayZone Fixed(std::string name, std::chrono::seconds offset);

  const std::string& Name() const { return name_; }
  bool FromDatabase() const { return zone_ != nullptr; }
  // Offset east of UTC at `t`.
  std::chrono::seconds OffsetAt(std::chrono::system_clock::time_point t) const;
  // Day/month hour:minute, two digits each, 24-hour clock: "05/03 14:07".
  std::string DayMonthTime(std::chrono::system_clock::time_point t) const;

 private:
  const date::time_zone* zone_ = nullptr;
  std::string name_;
  std::chrono::seconds fixed_{0};
};

// The package's copy, loaded on first use and never changed afterwards.
const DisplayZone& PackageZone();

// DayMonthTime in the package's zone.
std::string DisplayTime(std::chrono::system_clock::time_point t);

}  // namespace velmora::notify
