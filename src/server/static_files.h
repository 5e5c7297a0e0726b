#pragma once
// The files of the front end, looked up by path.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::server {

// Body and content type of the file at `path` ("index.html",
// "assets/app.js": no leading slash), or nothing when there is none.
using StaticSource = std::function<std::optional<std::pair<std::string, std::string>>(
    std::string_view path)>;

// A one-page stand-in for the front end: shows GetStatus's reply.
StaticSource BuiltinPage();

// The lookup key for a request path: without the leading slash, "" for the
// root becomes "index.html". Nothing for paths that try to leave the root
// ("..", ".", backslashes, NUL), so a folder-backed source stays safe.
std::optional<std::string> StaticPath(std::string_view request_path);

// `request_path`'s file, else index.html (the single-page app routes every
// other path itself), else nothing.
std::optional<std::pair<std::string, std::string>> FindStatic(const StaticSource& source,
                                                              std::string_view request_path);

}  // namespace velmora::server
