#include "shell/frontend_files.h"

#include <map>
#include <string>

#include "base/embedded.h"

#ifdef VELMORA_HAS_FRONTEND
namespace velmora::shell::frontend {
const std::vector<velmora::EmbeddedFile>& Files();
}
#endif

namespace velmora::shell {
namespace {

std::string ContentType(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"html", "text/html; charset=utf-8"},  {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},    {"json", "application/json"},
      {"svg", "image/svg+xml"},              {"png", "image/png"},
      {"ico", "image/x-icon"},               {"woff2", "font/woff2"},
      {"woff", "font/woff"},                 {"ttf", "font/ttf"},
      {"mp3", "audio/mpeg"},                 {"wav", "audio/wav"},
  };
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    if (auto it = kTypes.find(name.substr(dot + 1)); it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace

server::StaticSource FrontendFiles() {
#ifdef VELMORA_HAS_FRONTEND
  // The embedded files are known by their own names (the build's names are
  // unique: hashed bundles, one index.html), so a path is looked up by its
  // last part.
  return [](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    for (const auto& f : frontend::Files())
      if (f.name == name) return std::make_pair(std::string(f.data), ContentType(name));
    return std::nullopt;
  };
#else
  return server::BuiltinPage();
#endif
}

}  // namespace velmora::shell
