// The streaming GET of the installer over libcurl. The body is handed on
// piece by piece as it arrives and never collected, so a download of any
// size costs the same memory.
#include "base/cause.h"
#include "base/curl.h"

#include <algorithm>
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
  int64_t received = 0;     // body bytes so far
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
  t->received += static_cast<int64_t>(n);
  if (auto r = (*t->on_body)(std::string_view(data, n)); !r) {
    t->stop = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// curl's own failure texts that the shared explanations do not know.
std::string_view CurlLeadIn(std::string_view cause) {
  if (cause.find("end of response with") != std::string_view::npos) {
    return "máy chủ ngắt kết nối trước khi gửi đủ dữ liệu";
  }
  if (cause.find("Failure writing output") != std::string_view::npos) return "không ghi được dữ liệu tải về";
  return "lỗi mạng khi tải";
}

// "1 kB", "0.5 kB", "300 B".
std::string Rate(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  return fmt::format("{:g} kB", static_cast<double>(bytes) / 1024.0);
}

class CurlClient : public Client {
 public:
  CurlClient(std::chrono::milliseconds head_timeout, IdleLimit idle) : head_timeout_(head_timeout), idle_(idle) {}

  Result<void> Get(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                   const std::function<Result<void>(const Response&)>& on_head,
                   const std::function<Result<void>(std::string_view)>& on_body) override {
    auto fail = [&](std::string_view cause) {
      return Fail(ExplainCause(fmt::format("Get \"{}\": {}", url, cause)));
    };
    // A text of libcurl is English: it follows a sentence of ours.
    auto fail_curl = [&](std::string_view cause) {
      std::string technical = fmt::format("Get \"{}\": {}", url, cause);
      std::string explained = ExplainCause(technical);
      if (explained != technical) return Fail(std::move(explained));
      return Fail(fmt::format("{} ({})", CurlLeadIn(cause), technical));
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
    bool stalled = false;
    // The idle limit is measured over windows of its period, from the
    // first header on.
    bool window_open = false;
    std::chrono::steady_clock::time_point window_start;
    int64_t window_bytes = 0;
    int poll_ms = 200;
    if (idle_.period.count() > 0) poll_ms = static_cast<int>(std::clamp<int64_t>(idle_.period.count() / 4, 10, 200));
    auto start = std::chrono::steady_clock::now();
    {
      Attached attached(multi.get(), h);
      std::stop_callback wake(ctx.token(), [m = multi.get()] { curl_multi_wakeup(m); });
      for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) return fail_curl(curl_multi_strerror(mc));
        if (running == 0) break;
        if (ctx.Cancelled()) {
          cancelled = true;
          break;
        }
        if (!t.head_seen && std::chrono::steady_clock::now() - start > head_timeout_) {
          head_late = true;
          break;
        }
        if (t.head_seen && idle_.period.count() > 0) {
          auto now = std::chrono::steady_clock::now();
          if (!window_open) {
            window_open = true;
            window_start = now;
            window_bytes = t.received;
          } else if (now - window_start >= idle_.period) {
            double seconds = std::chrono::duration<double>(now - window_start).count();
            if (static_cast<double>(t.received - window_bytes) < static_cast<double>(idle_.min_bytes_per_second) * seconds) {
              stalled = true;
              break;
            }
            window_start = now;
            window_bytes = t.received;
          }
        }
        mc = curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr);
        if (mc != CURLM_OK) return fail_curl(curl_multi_strerror(mc));
      }
      if (!cancelled && !head_late && !stalled) {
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
    if (stalled) {
      return fail(fmt::format("máy chủ ngừng gửi dữ liệu (dưới {}/giây trong {:g} giây)", Rate(idle_.min_bytes_per_second),
                              std::chrono::duration<double>(idle_.period).count()));
    }
    if (t.stop) return std::unexpected(*t.stop);
    if (result != CURLE_OK) {
      if (result == CURLE_OPERATION_TIMEDOUT && ctx.Expired()) return fail(EndReason(ctx));
      return fail_curl(errbuf[0] ? errbuf : curl_easy_strerror(result));
    }
    // A response without a body still has a head.
    if (auto r = t.GiveHead(); !r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::chrono::milliseconds head_timeout_;
  IdleLimit idle_;
};

}  // namespace

std::unique_ptr<Client> NewHttpClient(std::chrono::milliseconds head_timeout, IdleLimit idle) {
  return std::make_unique<CurlClient>(head_timeout, idle);
}

}  // namespace velmora::tools
