#pragma once
// A small bridge target standing in for App in the server tests.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "server/bridge.h"

namespace velmora::server::testing {

struct Point {
  int x = 0;
  std::string label;
};

inline void to_json(nlohmann::json& j, const Point& p) {
  j = nlohmann::json{{"x", p.x}, {"label", p.label}};
}
inline void from_json(const nlohmann::json& j, Point& p) {
  p.x = j.value("x", 0);
  p.label = j.value("label", "");
}

class Fake {
 public:
  int Add(int a, int b) { return a + b; }
  std::string Join(const std::string& s, int64_t n, bool flag, double d) {
    return fmt::format("{}|{}|{}|{}", s, n, flag, d);
  }
  Point Move(const Point& p, int dx) { return Point{p.x + dx, p.label}; }
  Result<Point> Check(const Point& p) {
    if (p.x < 0) return Fail("x âm");
    return p;
  }
  Result<void> Save(const std::string& text) {
    if (text.empty()) return Fail("nội dung trống");
    saved = text;
    return {};
  }
  Result<std::string> Version() const { return std::string("1.0"); }
  void Touch() { ++touched; }
  std::vector<std::string> Reverse(std::vector<std::string> v) {
    return {v.rbegin(), v.rend()};
  }
  std::optional<int> Maybe(std::optional<int> v) {
    if (v) return *v * 2;
    return std::nullopt;
  }
  int Throw(int) { throw std::runtime_error("hỏng rồi"); }
  void ThrowOdd() { throw 42; }

  std::string saved;
  int touched = 0;
};

inline constexpr Binding<Fake> kFakeMethods[] = {
    Bind<&Fake::Add>("Add"),         Bind<&Fake::Join>("Join"),
    Bind<&Fake::Move>("Move"),       Bind<&Fake::Check>("Check"),
    Bind<&Fake::Save>("Save"),       Bind<&Fake::Version>("Version"),
    Bind<&Fake::Touch>("Touch"),     Bind<&Fake::Reverse>("Reverse"),
    Bind<&Fake::Maybe>("Maybe"),     Bind<&Fake::Throw>("Throw"),
    Bind<&Fake::ThrowOdd>("ThrowOdd"),
};
static_assert(NamesUnique(kFakeMethods));

inline nlohmann::json CallFake(Fake& fake, std::string_view method, const nlohmann::json& args) {
  return DispatchIn(std::span<const Binding<Fake>>(kFakeMethods), fake, method, args);
}

}  // namespace velmora::server::testing
