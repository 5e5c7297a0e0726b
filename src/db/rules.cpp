#include "db/rules.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace velmora::db {
namespace {

constexpr int kDefaultGainHours = 24;
constexpr int kMaxGainHours = 720;

template <class T>
bool Negative(const std::optional<T>& v) {
  return v && *v < 0;
}

bool NotPositive(const std::optional<int>& v) { return v && *v <= 0; }

}  // namespace

Result<void> ValidateRule(const model::Rule& r) {
  if (Trim(r.Name).empty()) return Fail("luật cần có tên");
  if (!r.MaxAgeHours && !r.MinAgeHours && !r.MinLikes && !r.MinViews && !r.MinComments &&
      !r.MinLikeVelocity && !r.MinViewGain) {
    return Fail("luật cần ít nhất 1 điều kiện");
  }
  // A velocity that is not a number would compare false with everything
  // and make the rule silently dead; it is refused with the other bad values.
  bool bad_velocity = r.MinLikeVelocity && (*r.MinLikeVelocity < 0 || !std::isfinite(*r.MinLikeVelocity));
  if (NotPositive(r.MaxAgeHours) || NotPositive(r.MinAgeHours) || Negative(r.MinLikes) ||
      Negative(r.MinViews) || Negative(r.MinComments) || bad_velocity || Negative(r.MinViewGain)) {
    return Fail("giá trị điều kiện không hợp lệ (tuổi phải > 0, ngưỡng ≥ 0)");
  }
  if (r.ViewGainHours && (*r.ViewGainHours < 1 || *r.ViewGainHours > kMaxGainHours)) {
    return Fail("cửa sổ \"view tăng trong N giờ\" phải từ 1 đến 720 giờ");
  }
  if (r.MaxAgeHours && r.MinAgeHours && *r.MinAgeHours >= *r.MaxAgeHours) {
    return Fail("\"đăng cách đây ít nhất\" phải nhỏ hơn \"đăng trong\"");
  }
  return {};
}

model::Rule normalizeRule(model::Rule r) {
  r.Name = Trim(r.Name);
  if (!r.MinViewGain) {
    r.ViewGainHours.reset();
  } else if (!r.ViewGainHours) {
    r.ViewGainHours = kDefaultGainHours;
  }
  return r;
}

std::string DescribeRule(const model::Rule& r) {
  std::vector<std::string> parts;
  if (r.MaxAgeHours) parts.push_back(fmt::format("≤{}h", *r.MaxAgeHours));
  if (r.MinAgeHours) parts.push_back(fmt::format("≥{}h tuổi", *r.MinAgeHours));
  if (r.MinLikes) parts.push_back("≥" + FmtInt(*r.MinLikes) + " tim");
  if (r.MinViews) parts.push_back("≥" + FmtInt(*r.MinViews) + " view");
  if (r.MinComments) parts.push_back("≥" + FmtInt(*r.MinComments) + " bình luận");
  if (r.MinLikeVelocity) {
    double x = std::trunc(*r.MinLikeVelocity);
    // Out-of-range or NaN velocities cannot be stored; clamp rather than
    // convert them with undefined behaviour.
    int64_t whole = 0;
    if (x >= 9.2e18) whole = std::numeric_limits<int64_t>::max();
    else if (x <= -9.2e18) whole = std::numeric_limits<int64_t>::min();
    else if (!std::isnan(x)) whole = static_cast<int64_t>(x);
    parts.push_back("≥" + FmtInt(whole) + " tim/giờ");
  }
  if (r.MinViewGain) {
    parts.push_back(fmt::format("+{} view/{}h", FmtInt(*r.MinViewGain), r.ViewGainHours.value_or(kDefaultGainHours)));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " & ";
    out += parts[i];
  }
  return out;
}

}  // namespace velmora::db
