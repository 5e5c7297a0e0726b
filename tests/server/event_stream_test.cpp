#include <atomic>
#include <cstdio>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server_fixture.h"
#include "support/event_stream.h"

namespace velmora::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using velmora::testing::EventStream;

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

TEST_F(BridgeServerTest, StreamOpensAtOnceAndEventsDoNotWaitForThePing) {
  ping_ = 1h;
  Restart({});
  EventStream stream(Port(), Login());
  ASSERT_TRUE(Eventually([&] { return !stream.received().empty(); }));
  EXPECT_EQ(stream.received(), "retry: 2000\n\n");

  server_->Events().Publish("db:ready", nullptr);
  ASSERT_TRUE(Eventually([&] { return stream.count() == 1; }));
  EXPECT_EQ(stream.events()[0], (EventStream::Event{"db:ready", "null"}));
  EXPECT_EQ(stream.pings(), 0);

  // Stop wakes a stream that is waiting out a long keep-alive interval.
  server_->Stop();
  EXPECT_TRUE(Eventually([&] { return stream.ended(); }));
  EXPECT_TRUE(stream.ended_ok());
}

}  // namespace
}  // namespace velmora::server::testing
