// Clients that send slowly or vanish must not hold the server's workers or
// event-stream slots, and the page carries its security policy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace velmora::server::testing {
namespace {

using namespace std::chrono_literals;

// A raw loopback connection to the server.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendText(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The server has closed (or reset) the connection: a read returns its end.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char buf[512];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Forty connections that each send a header line now and then and never
// finish their request used to take every worker, so every call timed out
// until they gave up. Calls must go through meanwhile, and the slow
// connections are shut down once their request's time is up.
TEST_F(BridgeServerTest, SlowClientsDoNotStarveCalls) {
  ServerOptions opts;
  opts.connections.request_read = 1500ms;
  opts.connections.keep_alive = 1000ms;
  Restart(std::move(opts));
  const std::string cookie = Login();
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) + "\r\n";

  constexpr int kSlow = 40;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    int fd = Connect(Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, head));
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::jthread trickle([&] {
    while (!stop) {
      for (int fd : slow) (void)SendText(fd, "X-Slow: 1\r\n");
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(300ms);

  for (int i = 0; i < 5; ++i) {
    httplib::Client client("127.0.0.1", Port());
    client.set_connection_timeout(3s);
    client.set_read_timeout(3s);
    auto res = client.Post("/api/Add", {{"Cookie", cookie}}, "[1, 2]", "application/json");
    ASSERT_TRUE(res) << "call " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, R"({"result":3})");
  }

  std::vector<bool> closed(kSlow, false);
  EXPECT_TRUE(Eventually(
      [&] {
        bool all = true;
        for (int i = 0; i < kSlow; ++i) {
          if (!closed[i]) closed[i] = ClosedByServer(slow[i]);
          all = all && closed[i];
        }
        return all;
      },
      8s));
  stop = true;
  trickle.join();
  for (int fd : slow) close(fd);
  EXPECT_GE(server_->DroppedConnections(), static_cast<std::size_t>(kSlow));
}

// A stream whose client hung up gives its slot back within about a second,
// not at the next keep-alive write.
TEST_F(BridgeServerTest, ClosedEventStreamFreesItsSlotSoon) {
  ping_ = 60s;
  ServerOptions opts;
  opts.stream_check = 200ms;
  Restart(std::move(opts));
  const std::string cookie = Login();
  int fd = Connect(Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendText(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                               "\r\nCookie: " + cookie + "\r\n\r\n"));
  ASSERT_TRUE(Eventually([&] { return server_->Events().ListenerCount() == 1; }));
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);  // the stream is open
  close(fd);
  EXPECT_TRUE(Eventually([&] { return server_->Events().ListenerCount() == 0; }, 3s));
}

TEST_F(BridgeServerTest, PageCarriesAContentSecurityPolicy) {
  const std::string cookie = Login();
  auto page = Client().Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::string csp = page->get_header_value("Content-Security-Policy");
  for (const char* part : {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
                           "img-src 'self' https: data:", "connect-src 'self'", "font-src 'self'",
                           "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
  // The built-in page obeys it: its script is a file of its own.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos) << page->body;
  auto script = Client().Get("/status.js", {{"Cookie", cookie}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("GetStatus"), std::string::npos);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace velmora::server::testing
