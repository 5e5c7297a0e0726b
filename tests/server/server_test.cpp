#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace velmora::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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
  EXPECT_NE(page->body.find("/status.js"), std::string::npos);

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
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Host", "evil.com:" + port},
      {"Host", "127.0.0.1:" + other_port},
      {"Host", "127.0.0.1"},
      {"Host", "localhost"},
      {"Host", "127.0.0.1:" + port + ".evil.com"},
      {"Origin", "http://evil.com"},
      {"Origin", "null"},
      {"Origin", "http://127.0.0.1:" + other_port},
  };
  for (const auto& [header, value] : bad) {
    for (const auto& probe : probes) {
      httplib::Request req;
      req.method = probe.method;
      req.path = probe.path;
      req.headers = {{header, value}, {"Cookie", cookie}};
      if (probe.method == std::string("POST")) req.body = "[1,2]";
      EXPECT_EQ(StatusOf(req), 403) << probe.method << " " << probe.path << " " << header << ": "
                                 << value;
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
      auto res = Send(req);
      ASSERT_TRUE(res) << method << " " << path;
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
  auto foreign = Client().Post("/api/Save",
                               {{"Cookie", cookie}, {"Host", "evil.com:" + std::to_string(Port())}},
                               big, "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  auto fits = Call("Save", "[\"" + std::string(1000, 'b') + "\"]", cookie);
  ASSERT_TRUE(fits);
  EXPECT_EQ(json::parse(fits->body), json::parse(R"({"result": null})"));
}

// httplib's default socket options let a second server listen on the same
// port and take half of the requests; a port in use must be refused.
TEST_F(BridgeServerTest, RefusesAPortInUse) {
  ServerOptions opts;
  opts.port = Port();
  opts.dispatch = [](std::string_view, const nlohmann::json&) { return ReplyResult(nullptr); };
  BridgeServer second(std::move(opts));
  auto started = second.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message.find("cổng " + std::to_string(Port()) + " đang được một chương trình khác dùng"),
            0u)
      << started.error().message;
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

TEST_F(BridgeServerTest, ServesEmbeddedFilesWithTypesAndCaching) {
  static constexpr char kFont[] = {'w', 'O', 'F', '2', '\0', '\x01'};
  const EmbeddedFile files[] = {
      {"index.html", "<!doctype html><div id=root></div>"},
      {"assets/index-3f2a.js", "export{}"},
      {"assets/style-9c1d.css", "body{}"},
      {"assets/font-400-normal-ab12.woff2", std::string_view(kFont, sizeof kFont)},
      {"assets/font-400-normal-ab12.woff", "wOFF"},
  };
  Restart(ServerOptions{.files = EmbeddedSource(files)});
  std::string cookie = Login();
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* cache;
    std::string_view body;
  };
  constexpr const char* kForever = "public, max-age=31536000, immutable";
  for (const Case& c : {
           Case{"/", 200, "text/html; charset=utf-8", "no-store", files[0].data},
           Case{"/videos", 200, "text/html; charset=utf-8", "no-store", files[0].data},
           Case{"/assets/index-3f2a.js", 200, "text/javascript; charset=utf-8", kForever, files[1].data},
           Case{"/assets/style-9c1d.css", 200, "text/css; charset=utf-8", kForever, files[2].data},
           Case{"/assets/font-400-normal-ab12.woff2", 200, "font/woff2", kForever, files[3].data},
           Case{"/assets/font-400-normal-ab12.woff", 200, "font/woff", kForever, files[4].data},
           // A missing hashed file is an error, never the page, and is not cached.
           Case{"/assets/index-old.js", 404, nullptr, "no-store", {}},
       }) {
    // Asked as a browser asks; files go out as stored, never compressed
    // anew for each request.
    auto res = Client().Get(c.path, {{"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.status == 200) EXPECT_FALSE(res->has_header("Content-Encoding")) << c.path;
    EXPECT_EQ(res->get_header_value_count("Cache-Control"), 1u) << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), c.cache) << c.path;
    if (c.type) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
      EXPECT_EQ(res->body, c.body) << c.path;
    }
  }
  // Without a session nothing is served, cached files included.
  auto res = Client().Get("/assets/index-3f2a.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST(EmbeddedSourceTest, FallsBackToTheBuiltinPageWithoutAnIndex) {
  const EmbeddedFile none[] = {{"assets/a.js", "x"}};
  auto page = EmbeddedSource(none)("index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->first.find("/status.js"), std::string::npos);
  auto script = EmbeddedSource(none)("status.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->first.find("GetStatus"), std::string::npos);
  EXPECT_FALSE(EmbeddedSource(none)("assets/a.js"));
}

TEST(EmbeddedSourceTest, ContentTypesByExtension) {
  for (auto [path, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"index.html", "text/html; charset=utf-8"},
           {"a/b.js", "text/javascript; charset=utf-8"},
           {"x.svg", "image/svg+xml"},
           {"x.woff2", "font/woff2"},
           {"x.woff", "font/woff"},
           {"x.json", "application/json; charset=utf-8"},
           {"woff2", "application/octet-stream"},
           {"x.exe", "application/octet-stream"},
       }) {
    EXPECT_EQ(ContentType(path), type) << path;
  }
}

}  // namespace
}  // namespace velmora::server::testing
