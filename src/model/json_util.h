#pragma once
// JSON mapping helpers shared by the records. Decoding follows the bridge's
// rules: a missing or null key leaves the zero value, a value of the wrong
// type throws nlohmann's type_error (the bridge reports it). Times travel as
// RFC 3339 text with microseconds and the zone offset; optional values as
// null when absent.
#include <chrono>
#include <optional>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/timefmt.h"

namespace velmora::model {

using TimePoint = std::chrono::system_clock::time_point;

namespace json_detail {

inline const nlohmann::json* Member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "cần một đối tượng JSON", &j);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

inline TimePoint DecodeTime(const nlohmann::json& v) {
  if (!v.is_string()) throw nlohmann::json::type_error::create(302, "thời gian phải là văn bản", &v);
  auto t = ParseTime(v.get_ref<const std::string&>());
  if (!t) throw nlohmann::json::type_error::create(302, "thời gian không hợp lệ: " + v.get<std::string>(), &v);
  return *t;
}

// An integer field with the same checks as a direct bridge argument: whole
// numbers only (3.0 is 3), and a value the field cannot hold is refused
// instead of wrapping (4294967297 must not become 1).
template <class T>
T DecodeInteger(const nlohmann::json& v, const char* key) {
  auto out_of_range = [&]() -> T {
    throw nlohmann::json::type_error::create(302, std::string(key) + ": số nằm ngoài phạm vi cho phép", &v);
  };
  if (v.is_number_unsigned()) {
    auto x = v.get<std::uint64_t>();
    return std::in_range<T>(x) ? static_cast<T>(x) : out_of_range();
  }
  if (v.is_number_integer()) {
    auto x = v.get<std::int64_t>();
    return std::in_range<T>(x) ? static_cast<T>(x) : out_of_range();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d) {
      if (d <= -9.2e18 || d >= 9.2e18) return out_of_range();
      auto x = static_cast<std::int64_t>(d);
      return std::in_range<T>(x) ? static_cast<T>(x) : out_of_range();
    }
  }
  throw nlohmann::json::type_error::create(302, std::string(key) + ": cần số nguyên", &v);
}

}  // namespace json_detail

template <class T>
void Read(const nlohmann::json& j, const char* key, T& out) {
  const nlohmann::json* v = json_detail::Member(j, key);
  if (!v) {
    out = T{};
    return;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_boolean()) throw nlohmann::json::type_error::create(302, std::string(key) + ": cần đúng/sai", v);
  } else if constexpr (std::is_integral_v<T>) {
    out = json_detail::DecodeInteger<T>(*v, key);
    return;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v->is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + ": cần số", v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v->is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + ": cần văn bản", v);
  }
  out = v->get<T>();
}

template <class T>
void Read(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  const nlohmann::json* v = json_detail::Member(j, key);
  if (!v) {
    out.reset();
    return;
  }
  T value{};
  Read(j, key, value);
  out = value;
}

inline void Read(const nlohmann::json& j, const char* key, TimePoint& out) {
  const nlohmann::json* v = json_detail::Member(j, key);
  out = v ? json_detail::DecodeTime(*v) : TimePoint{};
}

inline void Read(const nlohmann::json& j, const char* key, std::optional<TimePoint>& out) {
  const nlohmann::json* v = json_detail::Member(j, key);
  if (v) out = json_detail::DecodeTime(*v);
  else out.reset();
}

inline nlohmann::json TimeJSON(TimePoint t) { return FormatTime(t); }
inline nlohmann::json TimeJSON(const std::optional<TimePoint>& t) {
  return t ? nlohmann::json(FormatTime(*t)) : nlohmann::json(nullptr);
}
template <class T>
nlohmann::json OptJSON(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace velmora::model
