#pragma once
// Files compiled into the program (migrations, front-end assets).
#include <string_view>
#include <vector>

namespace velmora {

struct EmbeddedFile {
  std::string_view name;  // path below the embedded folder ("assets/x.js")
  std::string_view data;
};

}  // namespace velmora
