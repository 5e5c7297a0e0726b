#pragma once
// The files of the front end, looked up by path.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/embedded.h"

namespace velmora::server {

// Body and content type of the file at `path` ("index.html",
// "assets/app.js": no leading slash), or nothing when there is none.
using StaticSource = std::function<std::optional<std::pair<std::string, std::string>>(
    std::string_view path)>;

// A one-page stand-in for the front end: shows GetStatus's reply.
StaticSource BuiltinPage();

// The files compiled into the program, by their path below the build
// folder ("index.html", "assets/index-1a2b3c.js"). Falls back to
// BuiltinPage() when there is no index.html among them.
StaticSource EmbeddedSource(std::span<const EmbeddedFile> files);

// The files of a folder on disk, read on every request (for working on
// the front end without rebuilding the program).
StaticSource FolderSource(std::string folder);

// The content type for a file name, by its extension.
std::string ContentType(std::string_view path);

// Files under "assets/" carry a content hash in their names, so a browser
// may keep them for good; everything else is checked on every load.
bool Immutable(std::string_view path);

// The lookup key for a request path: without the leading slash, "" for the
// root becomes "index.html". Nothing for paths that try to leave the root
// ("..", ".", backslashes, NUL), so a folder-backed source stays safe.
std::optional<std::string> StaticPath(std::string_view request_path);

// `request_path`'s file, else index.html (the single-page app routes every
// other path itself), else nothing.
std::optional<std::pair<std::string, std::string>> FindStatic(const StaticSource& source,
                                                              std::string_view request_path);

}  // namespace velmora::server
