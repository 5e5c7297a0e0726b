#pragma once
// The tool installer: the catalogue of the two tools the program cannot
// work without (yt-dlp and FFmpeg), what of it is on disk, and the
// download that verifies a file's SHA-256 before anything is placed. A
// download streams to a temporary file while it is hashed, so memory does
// not grow with its size; an archive is read entry by entry from disk.
//
// Nothing downloaded is run or placed before its digest matched: the
// expected digest is pinned in the catalogue or read from the checksum file
// published with the same release, fetched before the download.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/tools.h"

namespace velmora::tools {

using model::ToolItem;
using model::ToolProgress;
using model::ToolStatus;

// Replaces the scheme and host of every catalogue address (for example
// "http://127.0.0.1:8080"), so tests download from a loopback server. Only
// http and https addresses are accepted.
inline constexpr std::string_view kToolsBaseEnv = "VLMR_TOOLS_BASE";

// This platform's catalogue, in installation order, with VLMR_TOOLS_BASE
// applied.
std::vector<ToolItem> Catalogue();
// Which platform's entries: the Windows programs or the Linux ones.
enum class Platform { kWindows, kLinux };
std::vector<ToolItem> Catalogue(Platform platform, std::string_view base_override);

// For each item in order: present when its file is a regular file of more
// than 0 bytes in `folder`; then its path and the trimmed content of its
// version file ("<File>.version").
std::vector<ToolStatus> Check(const std::string& folder, const std::vector<ToolItem>& items);

// ---- Download client ----------------------------------------------------

// The head of the final response (redirects followed).
struct Response {
  long status = 0;
  std::string status_text;      // "404 Not Found"
  int64_t content_length = -1;  // -1 when the response names none
};

// Streams one GET. `on_head` sees the final response's head before any of
// its body; `on_body` each piece of the body as it arrives. An error
// returned by either stops the transfer and is returned unchanged. A
// transport failure reads `Get "<url>": <cause>`.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<void> Get(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                           const std::function<Result<void>(const Response&)>& on_head,
                           const std::function<Result<void>(std::string_view)>& on_body) = 0;
};

// The least a transfer must keep moving once the response has begun: a
// server that sends fewer than `min_bytes_per_second` on average over any
// `period` has stalled, and the transfer ends with an error.
struct IdleLimit {
  int64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds period = std::chrono::seconds(30);
};

// libcurl: proxy from the environment (never for loopback addresses),
// redirects followed between http and https only, at most `head_timeout`
// for the response headers, the body held to `idle`, and no limit on the
// whole transfer.
std::unique_ptr<Client> NewHttpClient(std::chrono::milliseconds head_timeout = std::chrono::seconds(60),
                                      IdleLimit idle = {});

// ---- Installation -------------------------------------------------------

using ProgressFunc = std::function<void(const ToolProgress&)>;

// Downloads, verifies and places one tool in `folder` (created when
// missing): the tool file is replaced only after a verified, complete
// download, and a version file is written beside it. `client` may be null
// (then NewHttpClient()), `progress` may be empty. Errors are the user's
// texts ("tải yt-dlp: máy chủ trả 404 Not Found", …). An empty file, or
// one that cannot be made runnable, is never placed.
Result<void> Install(const Context& ctx, Client* client, const std::string& folder, const ProgressFunc& progress,
                     const ToolItem& item);

// The digest a checksum file gives for `file_name`: lines of "<digest>
// <name>" (a "*" before the name marks binary mode), or a file holding one
// bare digest. Empty when the file does not name it.
std::string DigestFor(std::string_view sums, std::string_view file_name);

}  // namespace velmora::tools
