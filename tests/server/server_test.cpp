#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fake_target.h"
#include "server/server.h"

namespace velmora::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool HasAccessControlHeader(const httplib::Response& res) {
  for (const auto& [name, value] : res.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("access-control-")) return true;
  }
  return false;
}

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart({}); }

  void Restart(ServerOptions opts) {
    if (server_) server_->Stop();
    opts.dispatch = [this](std::string_view method, const json& args) {
      return CallFake(fake_, method, args);
    };
    opts.ping_interval = 100ms;
    server_ = std::make_unique<BridgeServer>(std::move(opts));
    auto started = server_->Start();
    ASSERT_TRUE(started) << started.error().message;
  }

  int Port() const { return server_->Port(); }
  std::string Token() const {
    auto url = server_->URL();
    return url.substr(url.find("?k=") + 3);
  }
  httplib::Client Client() const { return httplib::Client("127.0.0.1", Port()); }

  // The cookie header value after the one allowed exchange.
  std::string Login() {
    auto res = Client().Get("/?k=" + Token());
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 303);
    auto set_cookie = res->get_header_value("Set-Cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  httplib::Result Call(const std::string& method, const std::string& body,
                       const std::string& cookie) {
    return Client().Post("/api/" + method, {{"Cookie", cookie}}, body, "application/json");
  }

  Fake fake_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(BridgeServerTest, AddressNamesLoopbackPortAndToken) {
  EXPECT_GT(Port(), 0);
  EXPECT_EQ(server_->URL(), fmt::format("http://127.0.0.1:{}/?k={}", Port(), Token()));
  EXPECT_EQ(Token().size(), 64u);
  EXPECT_EQ(Token().find_first_not_of("0123456789abcdef"), std::string::npos);

  BridgeServer other(ServerOptions{.dispatch = [](std::string_view, const json&) { return json(); }});
  ASSERT_TRUE(other.Start());
  std::string other_url = other.URL();
  EXPECT_NE(other_url.substr(other_url.find("?k=")), "?k=" + Token());
}

TEST_F(BridgeServerTest, ExchangesTheTokenOnceForASessionCookie) {
  auto res = Client().Get("/?k=" + Token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  auto set_cookie = res->get_header_value("Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with("vlmr_session=")) << set_cookie;
  for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"}) {
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute;
  }
  std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // The printed token is not the session: replaying it as a cookie fails.
  EXPECT_EQ(cookie.find(Token()), std::string::npos);

  auto page = Client().Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Velmora"), std::string::npos);
  EXPECT_NE(page->body.find("GetStatus"), std::string::npos);

  auto again = Client().Get("/?k=" + Token());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  EXPECT_NE(again->body.find("Phiên không hợp lệ — mở lại Velmora từ đường dẫn mới."),
            std::string::npos);
  EXPECT_FALSE(again->has_header("Set-Cookie"));

  auto replay = Client().Get("/", {{"Cookie", "vlmr_session=" + Token()}});
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 401);

  auto still = Client().Get("/", {{"Cookie", "theme=dark; " + cookie + "; x=1"}});
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

TEST_F(BridgeServerTest, RefusesWrongTokensWithoutUsingUpTheExchange) {
  std::string token = Token();
  std::string flipped = token;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  for (const std::string& bad : {std::string(), std::string("abc"), flipped, token + "0",
                                 token.substr(0, 63)}) {
    auto res = Client().Get("/?k=" + bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << bad;
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
  EXPECT_FALSE(Login().empty());
}

TEST_F(BridgeServerTest, RequiresTheSessionCookie) {
  Login();
  for (const std::string& cookie : {std::string(), std::string("vlmr_session="),
                                    std::string("vlmr_session=") + std::string(64, 'a')}) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);

    auto page = Client().Get("/", headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 401);
    EXPECT_NE(page->body.find("Phiên không hợp lệ"), std::string::npos);

    auto call = Client().Post("/api/Add", headers, "[1,2]", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 401);
    auto body = json::parse(call->body);
    EXPECT_TRUE(body.contains("error"));
    EXPECT_FALSE(body.contains("result"));

    auto events = Client().Get("/api/events", headers);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 401);
  }
}

TEST_F(BridgeServerTest, ChecksHostAndOriginBeforeAnythingElse) {
  std::string cookie = Login();
  std::string port = std::to_string(Port());
  std::string other_port = std::to_string(Port() == 65535 ? 1 : Port() + 1);
  struct Probe {
    const char* method;
    std::string path;
  };
  const std::vector<Probe> probes = {
      {"GET", "/"}, {"GET", "/?k=" + Token()}, {"GET", "/assets/a.js"},
      {"GET", "/api/events"}, {"POST", "/api/Add"}, {"OPTIONS", "/api/Add"}};
  const std::vector<httplib::Headers> bad = {
      {{"Host", "evil.com:" + port}},
      {{"Host", "127.0.0.1:" + other_port}},
      {{"Host", "127.0.0.1"}},
      {{"Host", "localhost"}},
      {{"Host", "127.0.0.1:" + port + ".evil.com"}},
      {{"Origin", "http://evil.com"}},
      {{"Origin", "null"}},
      {{"Origin", "http://127.0.0.1:" + other_port}},
  };
  for (const auto& headers : bad) {
    for (const auto& probe : probes) {
      httplib::Headers h = headers;
      h.emplace("Cookie", cookie);
      httplib::Request req;
      req.method = probe.method;
      req.path = probe.path;
      req.headers = h;
      if (probe.method == std::string("POST")) req.body = "[1,2]";
      auto res = Client().send(req);
      ASSERT_TRUE(res) << probe.path;
      EXPECT_EQ(res->status, 403) << probe.method << " " << probe.path << " "
                                  << h.begin()->first << ": " << h.begin()->second;
    }
  }

  // The refused exchange above did not use up the token's one exchange.
  Restart({});
  auto res = Client().Get("/?k=" + Token(), {{"Host", "evil.com:" + std::to_string(Port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(Login().empty());
}

TEST_F(BridgeServerTest, AcceptsLocalhostAndSameOrigin) {
  std::string cookie = Login();
  std::string port = std::to_string(Port());
  for (const httplib::Headers& extra :
       {httplib::Headers{{"Host", "localhost:" + port}},
        httplib::Headers{{"Origin", "http://127.0.0.1:" + port}},
        httplib::Headers{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}}) {
    httplib::Headers headers = extra;
    headers.emplace("Cookie", cookie);
    auto res = Client().Post("/api/Add", headers, "[1,2]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"result": 3})"));
  }
}

TEST_F(BridgeServerTest, NeverGrantsCorsAndRefusesOtherMethods) {
  std::string cookie = Login();
  httplib::Headers preflight = {{"Cookie", cookie},
                                {"Origin", "http://127.0.0.1:" + std::to_string(Port())},
                                {"Access-Control-Request-Method", "POST"}};
  for (const char* method : {"OPTIONS", "PUT", "DELETE", "PATCH", "HEAD"}) {
    for (const char* path : {"/", "/api/Add", "/api/events"}) {
      httplib::Request req;
      req.method = method;
      req.path = path;
      req.headers = preflight;
      auto res = Client().send(req);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 405) << method << " " << path;
      EXPECT_FALSE(HasAccessControlHeader(*res)) << method << " " << path;
    }
  }
  auto page = Client().Get("/", preflight);
  auto call = Client().Post("/api/Add", preflight, "[1,2]", "application/json");
  auto denied = Client().Get("/");
  for (const auto* res : {&page, &call, &denied}) {
    ASSERT_TRUE(*res);
    EXPECT_FALSE(HasAccessControlHeader(**res));
    EXPECT_EQ((*res)->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ((*res)->get_header_value("Referrer-Policy"), "no-referrer");
  }
  EXPECT_EQ(call->get_header_value("Cache-Control"), "no-store");
}

TEST_F(BridgeServerTest, AnswersEveryCallWithResultOrErrorText) {
  std::string cookie = Login();
  struct Case {
    std::string method;
    std::string body;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"Add", "[2, 3]", R"({"result": 5})"},
      {"Add", "", R"({"result": 0})"},
      {"Add", "{not json", R"({"error": "yêu cầu không hợp lệ: nội dung không phải JSON"})"},
      {"Add", R"({"a": 1})",
       R"({"error": "yêu cầu không hợp lệ: các tham số phải là một mảng JSON"})"},
      {"Add", "[1, \"x\"]",
       R"({"error": "tham số 2 của Add không hợp lệ: cần số nguyên, nhận được văn bản"})"},
      {"Nope", "[]", R"({"error": "không có hàm Nope"})"},
      {"Check", R"([{"x": -2}])", R"({"error": "x âm"})"},
      {"Throw", "[1]", R"({"error": "hỏng rồi"})"},
      {"Touch", "[]", R"({"result": null})"},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.body, cookie);
    ASSERT_TRUE(res) << c.method;
    EXPECT_EQ(res->status, 200) << c.method << " " << c.body;
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with("application/json"));
    EXPECT_EQ(json::parse(res->body), json::parse(c.reply)) << c.method << " " << c.body;
  }

  // A method name that is not UTF-8 is echoed back without breaking the
  // reply.
  auto odd = Call("%FF%FE", "[]", cookie);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 200);
  EXPECT_TRUE(json::parse(odd->body).contains("error"));
  // Nothing to call at "/api/" itself, and calls are POST only.
  auto bare = Call("", "[]", cookie);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 405);
  auto get = Client().Get("/api/Add", {{"Cookie", cookie}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

TEST_F(BridgeServerTest, RefusesOversizedBodies) {
  Restart(ServerOptions{.max_body = 64 * 1024});
  std::string cookie = Login();
  std::string big = "[\"" + std::string(100 * 1024, 'a') + "\"]";
  auto res = Call("Save", big, cookie);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_TRUE(json::parse(res->body).contains("error"));
  EXPECT_TRUE(fake_.saved.empty());

  auto fits = Call("Save", "[\"" + std::string(1000, 'b') + "\"]", cookie);
  ASSERT_TRUE(fits);
  EXPECT_EQ(json::parse(fits->body), json::parse(R"({"result": null})"));
}

TEST_F(BridgeServerTest, ServesPluggedFilesWithSinglePageFallback) {
  std::map<std::string, std::pair<std::string, std::string>> files = {
      {"index.html", {"<p>app</p>", "text/html; charset=utf-8"}},
      {"assets/app.js", {"console.log(1)", "text/javascript"}},
  };
  std::vector<std::string> asked;
  std::mutex asked_mu;
  Restart(ServerOptions{.files = [&](std::string_view path)
                            -> std::optional<std::pair<std::string, std::string>> {
    std::lock_guard lock(asked_mu);
    asked.emplace_back(path);
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }});
  std::string cookie = Login();
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  };
  for (const Case& c : {Case{"/", 200, "<p>app</p>", "text/html; charset=utf-8"},
                        Case{"/assets/app.js", 200, "console.log(1)", "text/javascript"},
                        Case{"/channels/42", 200, "<p>app</p>", "text/html; charset=utf-8"},
                        Case{"/a/%2e%2e/secret", 404, nullptr, nullptr}}) {
    auto res = Client().Get(c.path, {{"Cookie", cookie}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.path;
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    }
  }
  std::lock_guard lock(asked_mu);
  for (const auto& path : asked) EXPECT_EQ(path.find(".."), std::string::npos) << path;
}

// One client of /api/events, reading on its own thread.
class EventStream {
 public:
  struct Event {
    std::string name;
    std::string data;
    bool operator==(const Event&) const = default;
  };

  EventStream(int port, std::string cookie) {
    thread_ = std::jthread([this, port, cookie = std::move(cookie)] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(10s);
      auto res = cli.Get("/api/events", {{"Cookie", cookie}},
                         [this](const char* data, std::size_t n) { return Receive(data, n); });
      std::lock_guard lock(mu_);
      ended_ = true;
      ended_ok_ = res && res->status == 200;
    });
  }

  // Makes the client hang up when the next data arrives.
  void HangUpOnNextData() { hang_up_ = true; }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  int pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  bool ended_ok() const {
    std::lock_guard lock(mu_);
    return ended_ok_;
  }

 private:
  bool Receive(const char* data, std::size_t n) {
    std::lock_guard lock(mu_);
    buffer_.append(data, n);
    for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
      std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      Event event;
      bool is_event = false;
      std::size_t start = 0;
      while (start <= block.size()) {
        auto stop = block.find('\n', start);
        std::string line = block.substr(start, stop - start);
        if (line.starts_with("event: ")) {
          event.name = line.substr(7);
          is_event = true;
        } else if (line.starts_with("data: ")) {
          event.data = line.substr(6);
        } else if (line == ": ping") {
          ++pings_;
        }
        if (stop == std::string::npos) break;
        start = stop + 1;
      }
      if (is_event) events_.push_back(std::move(event));
    }
    return !hang_up_;
  }

  mutable std::mutex mu_;
  std::string buffer_;
  std::vector<Event> events_;
  int pings_ = 0;
  bool ended_ = false;
  bool ended_ok_ = false;
  std::atomic<bool> hang_up_{false};
  std::jthread thread_;
};

TEST_F(BridgeServerTest, StreamsEventsInOrderToEveryListener) {
  std::string cookie = Login();
  EventHub& hub = server_->Events();
  EventStream a(Port(), cookie);
  EventStream b(Port(), cookie);
  ASSERT_TRUE(Eventually([&] { return hub.ListenerCount() == 2; }));

  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  {
    std::latch go(kThreads);
    std::vector<std::jthread> publishers;
    for (int t = 0; t < kThreads; ++t) {
      publishers.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < kPerThread; ++i) {
          json payload = i % 5 == 0 ? json(nullptr) : json{{"t", t}, {"i", i}};
          hub.Publish(fmt::format("t{}:{}", t, i), payload);
        }
      });
    }
  }
  ASSERT_TRUE(Eventually([&] { return a.count() == 100 && b.count() == 100; }))
      << a.count() << " " << b.count();

  auto seen = a.events();
  EXPECT_EQ(seen, b.events());
  std::vector<int> next(kThreads, 0);
  for (const auto& e : seen) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(e.name.c_str(), "t%d:%d", &t, &i), 2) << e.name;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "thread " << t;
    json want = i % 5 == 0 ? json(nullptr) : json{{"t", t}, {"i", i}};
    EXPECT_EQ(json::parse(e.data), want) << e.name;
  }

  // One listener hangs up; the other keeps receiving, and the server drops
  // the first once a write to it fails.
  a.HangUpOnNextData();
  hub.Publish("x:bye", nullptr);
  ASSERT_TRUE(Eventually([&] { return a.ended(); }));
  ASSERT_TRUE(Eventually([&] { return hub.ListenerCount() == 1; }));
  for (int i = 0; i < 10; ++i) hub.Publish("after:x", i);
  ASSERT_TRUE(Eventually([&] { return b.count() == 111; })) << b.count();
  auto tail = b.events();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tail[101 + i], (EventStream::Event{"after:x", std::to_string(i)}));
  }

  // Idle streams get keep-alive comments.
  EXPECT_TRUE(Eventually([&] { return b.pings() > 0; }));

  server_->Stop();
  EXPECT_TRUE(Eventually([&] { return b.ended(); }));
  EXPECT_TRUE(b.ended_ok());
  EXPECT_EQ(hub.ListenerCount(), 0u);
}

}  // namespace
}  // namespace velmora::server::testing
