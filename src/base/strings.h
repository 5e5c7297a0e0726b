#pragma once
// Small text helpers shared by the components.
#include <string>
#include <string_view>

namespace velmora {

// Without leading and trailing ASCII white space.
inline std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace velmora
