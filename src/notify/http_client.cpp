#include "notify/http_client.h"

#include "base/cause.h"
#include "base/curl.h"

#include <cstdlib>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

namespace velmora::notify {
namespace {

using curl::Attached;
using curl::Easy;
using curl::GlobalInit;
using curl::Multi;
using curl::NoProxyList;
using curl::Slist;

struct Sink {
  std::string* body;
  size_t max;
  bool truncated = false;
};

size_t WriteBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * nmemb;
  if (sink->max == 0) {
    sink->body->append(data, n);
    return n;
  }
  size_t room = sink->max - sink->body->size();
  if (n <= room) {
    sink->body->append(data, n);
    return n;
  }
  // Keep what fits and stop the transfer: the rest is never read.
  sink->body->append(data, room);
  sink->truncated = true;
  return CURL_WRITEFUNC_ERROR;
}

std::string MethodWord(const std::string& method) {
  return method == "POST" ? "Post" : "Get";
}

}  // namespace

Result<HttpReply> Perform(const Context& ctx, const HttpRequest& req) {
  auto fail = [&](std::string_view cause) {
    return Fail(ExplainCause(fmt::format("{} \"{}\": {}", MethodWord(req.method), req.url, cause),
                             "lỗi mạng khi gửi yêu cầu"));
  };
  if (ctx.Done()) return fail(EndReason(ctx));

  GlobalInit();
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return fail("không khởi tạo được libcurl");
  CURL* h = easy.get();

  HttpReply reply;
  Sink sink{&reply.body, req.max_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers;
  for (const auto& line : req.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("không tạo được header");
    (void)headers.release();
    headers.reset(next);
  }
  // We announce only our own headers; curl's "Expect: 100-continue" on large
  // bodies is switched off so a body goes out in one exchange.
  if (req.method == "POST") {
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (!next) return fail("không tạo được header");
    (void)headers.release();
    headers.reset(next);
  }
  std::string no_proxy = NoProxyList();

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (req.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (req.method == "POST") {
    static const std::string kEmpty;
    const std::string& body = req.body ? *req.body : kEmpty;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // The exchange ends at the sooner of the request's own limit and the
  // context's deadline; a stop request wakes the poll below at once.
  Context::Clock::duration own = req.timeout.count() > 0
                                     ? std::chrono::duration_cast<Context::Clock::duration>(req.timeout)
                                     : std::chrono::hours(24 * 365);
  auto limit = ctx.Remaining(own);
  bool deadline_limits = limit < own;  // a time-out is then the context's
  auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms < 1 ? 1 : limit_ms));

  CURLcode result = CURLE_OK;
  bool cancelled = false;
  {
    Attached attached(multi.get(), h);
    std::stop_callback wake(ctx.token(), [m = multi.get()] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
      if (running == 0) break;
      if (ctx.Cancelled()) {
        cancelled = true;
        break;
      }
      mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
    }
    if (!cancelled) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
      }
    }
  }
  if (cancelled) return fail(EndReason(ctx));
  if (result == CURLE_WRITE_ERROR && sink.truncated) result = CURLE_OK;
  if (result != CURLE_OK) {
    if (result == CURLE_OPERATION_TIMEDOUT && (deadline_limits || ctx.Expired())) return fail(EndReason(ctx));
    return fail(errbuf[0] ? errbuf : curl_easy_strerror(result));
  }

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  const char* ct = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) reply.content_type = ct;
  reply.truncated = sink.truncated;
  return reply;
}

}  // namespace velmora::notify
