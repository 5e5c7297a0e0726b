#pragma once
// One HTTP exchange over libcurl, bounded by a Context. Used by the Telegram
// client and the cover-image download; nothing is shared between calls, so
// any number may run at once from different threads.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmora::notify {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::shared_ptr<const std::string> body;  // sent with POST, never copied
  std::chrono::milliseconds timeout{0};  // whole exchange; 0 = only the context
  size_t max_body = 0;  // bytes of the reply kept, the rest never read; 0 = all
  bool follow_redirects = false;
};

struct HttpReply {
  long status = 0;
  std::string content_type;  // of the final reply, as sent
  std::string body;          // at most max_body bytes
  bool truncated = false;    // the reply was longer than max_body
};

// Performs the exchange. A transport failure (no reply at all, or the
// context ending) is an error whose text is a Vietnamese sentence followed
// by `Post "<url>": <cause>` (Get for GET) in parentheses (base/cause.h);
// the cause of a context end is the context's own text.
Result<HttpReply> Perform(const Context& ctx, const HttpRequest& req);

}  // namespace velmora::notify
