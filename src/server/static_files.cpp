#include "server/static_files.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>

#include "base/path.h"

namespace velmora::server {
namespace {

constexpr std::string_view kBuiltinIndex = R"html(<!doctype html>
<html lang="vi">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora</title>
<style>body{font-family:system-ui,sans-serif;margin:2rem}pre{background:#f4f4f5;padding:1rem}</style>
</head>
<body>
<h1>Velmora</h1>
<pre id="status">Đang tải…</pre>
<script src="/status.js"></script>
</body>
</html>
)html";

// In a file of its own: the page's security policy allows no inline script.
constexpr std::string_view kBuiltinScript = R"js(fetch('/api/GetStatus', {
  method: 'POST',
  headers: {'Content-Type': 'application/json'},
  body: '[]'
}).then(r => r.json()).then(j => {
  document.getElementById('status').textContent = JSON.stringify(j, null, 2);
}).catch(e => {
  document.getElementById('status').textContent = String(e);
});
)js";

}  // namespace

StaticSource BuiltinPage() {
  return [](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    if (path == "status.js") {
      return std::pair<std::string, std::string>(std::string(kBuiltinScript), "text/javascript; charset=utf-8");
    }
    if (path != "index.html") return std::nullopt;
    return std::pair<std::string, std::string>(std::string(kBuiltinIndex),
                                               "text/html; charset=utf-8");
  };
}

std::string ContentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.size() > ext.size() && path.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

bool Immutable(std::string_view path) { return path.starts_with("assets/"); }

StaticSource EmbeddedSource(std::span<const EmbeddedFile> files) {
  auto index = std::make_shared<std::map<std::string, std::string_view, std::less<>>>();
  for (const auto& f : files) (*index)[std::string(f.name)] = f.data;
  if (!index->contains("index.html")) return BuiltinPage();
  return [index](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    auto it = index->find(path);
    if (it == index->end()) return std::nullopt;
    return std::pair<std::string, std::string>(std::string(it->second), ContentType(path));
  };
}

StaticSource FolderSource(std::string folder) {
  return [folder = std::move(folder)](std::string_view path)
             -> std::optional<std::pair<std::string, std::string>> {
    // `path` comes from StaticPath, which refuses anything leaving the root.
    std::filesystem::path file = ToPath(folder) / ToPath(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream body;
    body << in.rdbuf();
    return std::pair<std::string, std::string>(body.str(), ContentType(path));
  };
}

std::optional<std::string> StaticPath(std::string_view request_path) {
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) return std::string("index.html");
  if (request_path.find('\\') != std::string_view::npos ||
      request_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = request_path;
  while (true) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(request_path);
}

std::optional<std::pair<std::string, std::string>> FindStatic(const StaticSource& source,
                                                              std::string_view request_path) {
  if (!source) return std::nullopt;
  auto path = StaticPath(request_path);
  if (!path) return std::nullopt;
  if (auto file = source(*path)) return file;
  if (*path == "index.html") return std::nullopt;
  return source("index.html");
}

}  // namespace velmora::server
