// The streaming GET of the installer over libcurl. The body is handed on
// piece by piece as it arrives and never collected, so a download of any
// size costs the same memory.
#include "base/cause.h"
#include "base/curl.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>

#include <fmt/format.h>

#include "tools/tools.h"

namespace velmora::tools {
namespace {

using curl::Attached;
using curl::GlobalInit;
using curl::NoProxyList;

// The reason phrase of codes a server may send without one (HTTP/2 has
// none at all).
std::string_view Reason(long code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// State of one transfer shared with the callbacks.
struct Transfer {
  CURL* h = nullptr;
  const std::function<Result<void>(const Response&)>* on_head;
  const std::function<Result<void>(std::string_view)>* on_body;
  std::string status_line;  // of the latest response head seen
  bool head_seen = false;   // some header arrived (for the head time limit)
  bool head_given = false;  // on_head was called
  std::optional<Error> stop;  // what a callback returned

  Result<void> GiveHead() {
    if (head_given) return {};
    head_given = true;
    Response r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t len = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0) r.content_length = len;
    // "HTTP/1.1 404 Not Found" → "404 Not Found"
    std::string text;
    if (size_t sp = status_line.find(' '); sp != std::string::npos) text = status_line.substr(sp + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.find(' ') == std::string::npos) {
      std::string_view reason = Reason(r.status);
      text = reason.empty() ? std::to_string(r.status) : fmt::format("{} {}", r.status, reason);
    }
    r.status_text = text;
    return (*on_head)(r);
  }
};

size_t OnHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  std::string_view line(data, n);
  t->head_seen = true;
  if (line.starts_with("HTTP/")) t->status_line = std::string(line);
  return n;
}

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (!t->head_given) {
    if (auto r = t->GiveHead(); !r) {
      t->stop = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (n == 0) return 0;
  if (auto r = (*t->on_body)(std::string_view(data, n)); !r) {
    t->stop = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

class CurlClient : public Client {
 public:
  explicit CurlClient(std::chrono::milliseconds head_timeout) : head_timeout_(head_timeout) {}

  Result<void> Get(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                   const std::function<Result<void>(const Response&)>& on_head,
                   const std::function<Result<void>(std::string_view)>& on_body) override {
    auto fail = [&](std::string_view cause) {
      return Fail(ExplainCause(fmt::format("Get \"{}\": {}", url, cause)));
    };
    if (ctx.Done()) return fail(EndReason(ctx));
    GlobalInit();
    curl::Easy easy(curl_easy_init());
    curl::Multi multi(curl_multi_init());
    if (!easy || !multi) return fail("không khởi tạo được libcurl");
    CURL* h = easy.get();

    curl::Slist list;
    for (const auto& line : headers) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (!next) return fail("không tạo được header");
      (void)list.release();
      list.reset(next);
    }
    Transfer t{.h = h, .on_head = &on_head, .on_body = &on_body};
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string no_proxy = NoProxyList();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    // The context's deadline, if any, bounds the whole transfer; without
    // one only the head has a limit (checked in the loop below).
    if (ctx.deadline()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.Remaining(std::chrono::hours(1))).count();
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms < 1 ? 1 : ms));
    }

    CURLcode result = CURLE_OK;
    bool cancelled = false;
    bool head_late = false;
    auto start = std::chrono::steady_clock::now();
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
        if (!t.head_seen && std::chrono::steady_clock::now() - start > head_timeout_) {
          head_late = true;
          break;
        }
        mc = curl_multi_poll(multi.get(), nullptr, 0, 200, nullptr);
        if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
      }
      if (!cancelled && !head_late) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
        }
      }
    }
    if (cancelled) return fail(EndReason(ctx));
    if (head_late) {
      return fail(fmt::format("máy chủ không trả lời sau {} giây",
                              std::chrono::duration_cast<std::chrono::seconds>(head_timeout_).count()));
    }
    if (t.stop) return std::unexpected(*t.stop);
    if (result != CURLE_OK) {
      if (result == CURLE_OPERATION_TIMEDOUT && ctx.Expired()) return fail(EndReason(ctx));
      return fail(errbuf[0] ? errbuf : curl_easy_strerror(result));
    }
    // A response without a body still has a head.
    if (auto r = t.GiveHead(); !r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::chrono::milliseconds head_timeout_;
};

}  // namespace

std::unique_ptr<Client> NewHttpClient(std::chrono::milliseconds head_timeout) {
  return std::make_unique<CurlClient>(head_timeout);
}

}  // namespace velmora::tools
