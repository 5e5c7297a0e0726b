#include "server/server.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <httplib.h>

#include "base/path.h"
#include "server/bridge.h"
#include "server/token.h"

namespace velmora::server {
namespace {

// Event streams hold a worker each, and up to pending_per_peer connections
// may be sending a request at once, so the pool is larger than both together
// to keep calls flowing.
constexpr std::size_t kWorkerThreads = 64;
// The page's own files only: no inline script, no other origin to talk to.
// Inline styles are allowed because the component library injects them;
// cover images come from TikTok's servers over https.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
    "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
constexpr std::string_view kBadSession = "Phiên không hợp lệ — mở lại Velmora từ đường dẫn mới.";
constexpr std::string_view kForbidden = "Truy cập bị từ chối.";
constexpr std::string_view kBadMethod = "Phương thức không được hỗ trợ.";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";

constexpr std::string_view kExportsPrefix = "/exports/";

// For a header's filename*=UTF-8''…: everything but letters, digits and
// "-._~" as %XX.
std::string PercentEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool IsAPI(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

std::string Dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A refusal in the form the caller reads: JSON for the API, a short page
// otherwise.
void Refuse(const httplib::Request& req, httplib::Response& res, int status,
            std::string_view text) {
  res.status = status;
  if (IsAPI(req.path)) {
    res.set_content(Dump(ReplyError(std::string(text))), kJson);
  } else {
    res.set_content(fmt::format("<!doctype html><html lang=\"vi\"><meta charset=\"utf-8\">"
                                "<title>Velmora</title><p>{}</p></html>\n",
                                text),
                    kHtml);
  }
}

// The value of cookie `name` in any Cookie header, or empty.
std::string CookieValue(const httplib::Request& req, std::string_view name) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      auto pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (pair.starts_with(' ') || pair.starts_with('\t')) pair.remove_prefix(1);
      auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        auto value = pair.substr(eq + 1);
        while (value.ends_with(' ') || value.ends_with('\t')) value.remove_suffix(1);
        return std::string(value);
      }
    }
  }
  return {};
}

// httplib's worker pool, telling the guard about each connection as the
// accept thread hands it over and again when its worker is done.
class GuardedPool : public httplib::TaskQueue {
 public:
  GuardedPool(std::size_t threads, ConnectionGuard& guard) : pool_(threads), guard_(guard) {}
  void enqueue(std::function<void()> fn) override {
    uint64_t ticket = guard_.Accepted();
    pool_.enqueue([fn = std::move(fn), ticket, guard = &guard_] {
      fn();
      guard->Finished(ticket);
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  ConnectionGuard& guard_;
};

}  // namespace

struct BridgeServer::Impl {
  explicit Impl(BridgeServer& owner) : self(owner), guard(owner.opts_.connections) {}

  BridgeServer& self;
  httplib::Server http;
  ConnectionGuard guard;
  std::atomic<bool> finished{false};

  bool HostAllowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    auto host = req.get_header_value("Host");
    auto port = std::to_string(self.port_);
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
  }

  // Browsers send Origin on cross-origin requests and on every POST; the
  // Host check alone would let a foreign page's request through when the
  // user's cookie settings ignore SameSite.
  bool OriginAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    if (req.get_header_value_count("Origin") != 1) return false;
    auto origin = req.get_header_value("Origin");
    auto port = std::to_string(self.port_);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
  }

  bool HasSession(const httplib::Request& req) const {
    return SecretEquals(CookieValue(req, kSessionCookie), self.session_);
  }

  // Checks run before anything else is looked at, in this order, for every
  // path. POST calls continue to the body-reading handler.
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res) {
    auto handled = Route(req, res);
    // The reply no longer depends on the client's pace; a call still has
    // its body to send and stays on the clock until its handler runs.
    if (handled == httplib::Server::HandlerResponse::Handled) guard.RequestRead(req.remote_port);
    return handled;
  }

  httplib::Server::HandlerResponse Route(const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req) || !OriginAllowed(req)) {
      Refuse(req, res, 403, kForbidden);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "POST") {
      res.set_header("Allow", "GET, POST");
      Refuse(req, res, 405, kBadMethod);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (IsAPI(req.path)) {
      if (!HasSession(req)) {
        Refuse(req, res, 401, kBadSession);
      } else if (req.method == "POST" && req.path.size() > 5) {
        return httplib::Server::HandlerResponse::Unhandled;
      } else if (req.method == "GET" && req.path == "/api/events") {
        ServeEvents(req, res);
      } else {
        res.set_header("Allow", "POST");
        Refuse(req, res, 405, kBadMethod);
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET") {
      res.set_header("Allow", "GET");
      Refuse(req, res, 405, kBadMethod);
    } else if (req.path == "/" && req.has_param("k")) {
      ExchangeToken(req, res);
    } else if (!HasSession(req)) {
      Refuse(req, res, 401, kBadSession);
    } else if (req.path.starts_with(kExportsPrefix)) {
      ServeExport(req, res);
    } else {
      ServeFile(req, res);
    }
    return httplib::Server::HandlerResponse::Handled;
  }

  // The printed address works once: it may end up in a terminal's history
  // or a shell's process list, and after the window has taken its cookie it
  // must not open a second session.
  void ExchangeToken(const httplib::Request& req, httplib::Response& res) {
    if (HasSession(req)) {
      res.set_redirect("/", 303);
      return;
    }
    bool valid;
    {
      std::lock_guard lock(self.token_mu_);
      valid = SecretEquals(req.get_param_value("k"), self.token_) && !self.exchanged_.exchange(true);
    }
    if (!valid) {
      Refuse(req, res, 401, kBadSession);
      return;
    }
    res.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/",
                                             kSessionCookie, self.session_));
    // Leaves the token out of the address bar and the history.
    res.set_redirect("/", 303);
  }

  void ServeFile(const httplib::Request& req, httplib::Response& res) {
    // A hashed asset that is missing is an error, not the app's page.
    auto path = StaticPath(req.path);
    bool immutable = path && Immutable(*path);
    auto file = immutable ? self.opts_.files(*path) : FindStatic(self.opts_.files, req.path);
    if (!file) {
      Refuse(req, res, 404, "Không tìm thấy.");
      return;
    }
    if (immutable) {
      res.headers.erase("Cache-Control");
      res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    }
    // Sent as stored, through a provider of known length: httplib compresses
    // a plain body for every request whose peer accepts it, with brotli at
    // its slowest setting (seconds of CPU for the main script on each page
    // load), and a loopback peer gains nothing from compression.
    if (file->first.empty()) {
      res.set_content(std::string(), file->second.c_str());
      return;
    }
    auto body = std::make_shared<const std::string>(std::move(file->first));
    res.set_content_provider(body->size(), file->second,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  }

  // An export offered as a download. The name comes from the address, so
  // only a plain file name directly inside the exports folder is served.
  void ServeExport(const httplib::Request& req, httplib::Response& res) {
    namespace fs = std::filesystem;
    // httplib has already decoded the path.
    const std::string name = req.path.substr(kExportsPrefix.size());
    std::error_code ec;
    const fs::path file = ToPath(self.opts_.exports_dir) / ToPath(name);
    if (self.opts_.exports_dir.empty() || !ExportNameAllowed(name) || !fs::is_regular_file(file, ec)) {
      Refuse(req, res, 404, "Không tìm thấy file xuất này trong XUAT_FILE.");
      return;
    }
    auto size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) {
      Refuse(req, res, 404, "Không đọc được file xuất này.");
      return;
    }
    res.set_header("Content-Disposition", AttachmentHeader(name));
    std::string_view type = "application/octet-stream";
    if (name.ends_with(".csv")) type = "text/csv; charset=utf-8";
    if (name.ends_with(".md")) type = "text/markdown; charset=utf-8";
    res.set_content_provider(
        static_cast<std::size_t>(size), std::string(type),
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::string buf(std::min<std::size_t>(length, 256 * 1024), '\0');
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
          auto got = in->gcount();
          if (got <= 0) return false;
          return sink.write(buf.data(), static_cast<std::size_t>(got));
        });
  }

  void ServeEvents(const httplib::Request& req, httplib::Response& res) {
    auto listener = self.hub_.Subscribe();
    if (!listener) {
      res.status = 503;
      res.set_content(Dump(ReplyError("quá nhiều kết nối nhận sự kiện")), kJson);
      return;
    }
    EventHub* hub = &self.hub_;
    auto ping = self.opts_.ping_interval;
    auto check = std::min(self.opts_.stream_check, ping);
    ConnectionGuard* conns = &guard;
    const int peer_port = req.remote_port;
    res.set_chunked_content_provider(
        "text/event-stream",
        [listener, ping, check, conns, peer_port, started = false,
         idle = std::chrono::milliseconds(0)](std::size_t, httplib::DataSink& sink) mutable {
          if (!started) {
            // Written before any wait, so the client sees the stream open at
            // once; also tells EventSource how soon to reconnect.
            started = true;
            constexpr std::string_view kHello = "retry: 2000\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          std::string out;
          switch (listener->Take(out, check)) {
            case Listener::Wake::kClosed:
              sink.done();
              return true;
            case Listener::Wake::kIdle:
              // A client that hung up gives its slot back now rather than
              // at the next failed write.
              if (conns->PeerClosed(peer_port)) return false;
              idle += check;
              if (idle < ping) return true;
              out += ": ping\n\n";
              break;
            case Listener::Wake::kFrames:
              break;
          }
          idle = std::chrono::milliseconds(0);
          // A failed write (client gone) ends the stream; the releaser below
          // then drops the listener.
          return sink.write(out.data(), out.size());
        },
        [hub, listener](bool) { hub->Unsubscribe(listener); });
  }

  void Call(const httplib::Request& req, httplib::Response& res) {
    guard.RequestRead(req.remote_port);
    std::string_view method = std::string_view(req.path).substr(5);
    nlohmann::json reply;
    try {
      auto body = std::string_view(req.body);
      auto first = body.find_first_not_of(" \t\r\n");
      nlohmann::json args = first == std::string_view::npos
                                ? nlohmann::json::array()
                                : nlohmann::json::parse(body, nullptr, false);
      if (args.is_discarded()) {
        reply = BadRequest("nội dung không phải JSON");
      } else if (!args.is_array()) {
        reply = BadRequest(bridge_detail::NotAnArray());
      } else {
        reply = self.opts_.dispatch(method, args);
      }
    } catch (...) {
      reply = ReplyError(bridge_detail::CurrentExceptionText());
    }
    res.status = 200;
    res.set_content(Dump(reply), kJson);
  }

  // Fills in bodies for the errors httplib raises itself (413, 400…).
  httplib::Server::HandlerResponse OnError(const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || res.is_chunked_content_provider_) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    std::string_view text = res.status == 413 ? "yêu cầu quá lớn"
                            : res.status == 404 ? "Không tìm thấy."
                                                : "yêu cầu không hợp lệ";
    Refuse(req, res, res.status, text);
    return httplib::Server::HandlerResponse::Handled;
  }
};

BridgeServer::BridgeServer(ServerOptions opts)
    : opts_(std::move(opts)), hub_(opts_.events), impl_(std::make_unique<Impl>(*this)) {
  if (!opts_.files) opts_.files = BuiltinPage();
}

BridgeServer::~BridgeServer() { Stop(); }

Result<void> BridgeServer::Start() {
  if (started_) return Fail("máy chủ giao diện đã chạy");
  if (!opts_.dispatch) return Fail("máy chủ giao diện thiếu bảng hàm");
  started_ = true;

  auto token = RandomToken();
  if (!token) return Fail(token.error());
  auto session = RandomToken();
  if (!session) return Fail(session.error());
  token_ = std::move(*token);
  session_ = std::move(*session);

  // A client that vanishes mid-stream must cost one failed write, not the
  // process (Windows has no such signal).
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif

  auto& http = impl_->http;
  http.new_task_queue = [impl = impl_.get()] { return new GuardedPool(kWorkerThreads, impl->guard); };
  http.set_read_timeout(opts_.connections.request_read);
  http.set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(opts_.connections.keep_alive).count()));
  http.set_logger([impl = impl_.get()](const httplib::Request& req, const httplib::Response&) {
    impl->guard.ReplyWritten(req.remote_port);
  });
  http.set_payload_max_length(opts_.max_body);
  // Replies are small and written in pieces; without this, Nagle's
  // algorithm and the client's delayed acknowledgement add ~40 ms per call.
  http.set_tcp_nodelay(true);
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"X-Frame-Options", "DENY"},
                            {"Cache-Control", "no-store"},
                            {"Content-Security-Policy", kContentSecurityPolicy}});
  // httplib's default also sets SO_REUSEPORT, which lets a second program
  // listen on the same port and take half of the requests; a port in use
  // must be refused instead.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
  http.set_pre_routing_handler(
      [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        return impl->PreRoute(req, res);
      });
  http.Post("/api/.+", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->Call(req, res);
  });
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        return impl->OnError(req, res);
      }));
  http.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        Refuse(req, res, 500, "lỗi nội bộ");
      });

  if (opts_.port == 0) {
    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Fail("không mở được cổng cho giao diện trên 127.0.0.1");
  } else {
    errno = 0;
    if (!http.bind_to_port("127.0.0.1", opts_.port)) {
      if (errno == EADDRINUSE) {
        return Fail(fmt::format("cổng {} đang được một chương trình khác dùng (có thể là một bản Velmora khác) "
                                "— chọn cổng khác với --port hoặc bỏ --port",
                                opts_.port));
      }
      return Fail(fmt::format("không mở được cổng {} cho giao diện trên 127.0.0.1", opts_.port));
    }
    port_ = opts_.port;
  }
  impl_->guard.SetPort(port_);

  thread_ = std::jthread([impl = impl_.get()] {
    impl->http.listen_after_bind();
    impl->finished = true;
  });
  // stop() is a no-op until the accept loop runs, so Stop() right after
  // Start() would otherwise leave it running forever.
  while (!impl_->http.is_running() && !impl_->finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (impl_->finished) {
    thread_.join();
    return Fail("máy chủ giao diện dừng ngay khi khởi động");
  }
  return {};
}

void BridgeServer::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  hub_.Close();
  impl_->http.stop();
  if (thread_.joinable()) thread_.join();
}

std::size_t BridgeServer::DroppedConnections() const { return impl_->guard.Dropped(); }

bool ExportNameAllowed(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::string AttachmentHeader(std::string_view name) {
  return "attachment; filename*=UTF-8''" + PercentEncode(name);
}

std::string BridgeServer::URL() const {
  std::lock_guard lock(token_mu_);
  return fmt::format("http://127.0.0.1:{}/?k={}", port_, token_);
}

std::string BridgeServer::FreshURL() {
  if (auto token = RandomToken()) {
    std::lock_guard lock(token_mu_);
    token_ = std::move(*token);
    exchanged_ = false;
  }
  return URL();
}

}  // namespace velmora::server
