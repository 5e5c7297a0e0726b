#pragma once
// A bridge server on a free loopback port, calling the fake target.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fake_target.h"
#include "server/server.h"

namespace velmora::server::testing {

template <class Pred>
inline bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline bool HasAccessControlHeader(const httplib::Response& res) {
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
    opts.dispatch = [this](std::string_view method, const nlohmann::json& args) {
      return CallFake(fake_, method, args);
    };
    opts.ping_interval = ping_;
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

  // The reply to `req`; an event stream that opens is hung up on at once
  // rather than read forever (only its status and headers come back).
  std::optional<httplib::Response> Send(httplib::Request req) {
    std::optional<httplib::Response> head;
    req.response_handler = [&](const httplib::Response& res) {
      head = res;
      return res.get_header_value("Content-Type") != "text/event-stream";
    };
    auto result = Client().send(req);
    if (result) return *result;
    return head;
  }
  int StatusOf(const httplib::Request& req) {
    auto res = Send(req);
    return res ? res->status : -1;
  }

  httplib::Result Call(const std::string& method, const std::string& body,
                       const std::string& cookie) {
    return Client().Post("/api/" + method, {{"Cookie", cookie}}, body, "application/json");
  }

  Fake fake_;
  std::chrono::milliseconds ping_{100};
  std::unique_ptr<BridgeServer> server_;
};

}  // namespace velmora::server::testing
