#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/events.h"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(EventFrame, WritesNameAndOneDataLine) {
  EXPECT_EQ(EventFrame("db:ready", nullptr), "event: db:ready\ndata: null\n\n");
  EXPECT_EQ(EventFrame("db:down", "mất kết nối\ndòng hai"),
            "event: db:down\ndata: \"mất kết nối\\ndòng hai\"\n\n");
  EXPECT_EQ(EventFrame("scan:done", json{{"new", 2}}), "event: scan:done\ndata: {\"new\":2}\n\n");
  EXPECT_EQ(EventFrame("a\nb\rc", 1), "event: a b c\ndata: 1\n\n");
  // Invalid UTF-8 from a service must not throw on its thread.
  EXPECT_EQ(EventFrame("x:y", std::string("\xff")), "event: x:y\ndata: \"\xEF\xBF\xBD\"\n\n");
}

TEST(EventHub, DeliversInPublishOrderAndIdlesWhenEmpty) {
  EventHub hub;
  auto listener = hub.Subscribe();
  ASSERT_TRUE(listener);
  std::string out;
  EXPECT_EQ(listener->Take(out, 1ms), Listener::Wake::kIdle);
  EXPECT_TRUE(out.empty());

  hub.Publish("a:one", 1);
  hub.Publish("a:two", nullptr);
  EXPECT_EQ(listener->Take(out, 1s), Listener::Wake::kFrames);
  EXPECT_EQ(out, "event: a:one\ndata: 1\n\nevent: a:two\ndata: null\n\n");
}

TEST(EventHub, DropsOnlyTheListenerWhoseQueueOverflows) {
  EventHub hub(EventHub::Options{.queue_limit = 4, .max_listeners = 4});
  auto slow = hub.Subscribe();
  auto fast = hub.Subscribe();
  for (int i = 0; i < 3; ++i) hub.Publish("e:x", i);
  std::string out;
  ASSERT_EQ(fast->Take(out, 1s), Listener::Wake::kFrames);
  out.clear();
  for (int i = 3; i < 5; ++i) hub.Publish("e:x", i);

  EXPECT_TRUE(slow->closed());
  EXPECT_EQ(slow->Take(out, 1s), Listener::Wake::kClosed);
  EXPECT_EQ(hub.ListenerCount(), 1u);
  ASSERT_EQ(fast->Take(out, 1s), Listener::Wake::kFrames);
  EXPECT_EQ(out, "event: e:x\ndata: 3\n\nevent: e:x\ndata: 4\n\n");
}

TEST(EventHub, LimitsListenersAndFreesSlotsOnUnsubscribe) {
  EventHub hub(EventHub::Options{.queue_limit = 4, .max_listeners = 2});
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(hub.Subscribe(), nullptr);
  hub.Unsubscribe(a);
  EXPECT_TRUE(a->closed());
  EXPECT_NE(hub.Subscribe(), nullptr);
}

TEST(EventHub, CloseEndsCurrentAndLaterListeners) {
  EventHub hub;
  auto before = hub.Subscribe();
  hub.Publish("e:x", 1);
  hub.Close();
  std::string out;
  EXPECT_EQ(before->Take(out, 1s), Listener::Wake::kClosed);
  auto after = hub.Subscribe();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Take(out, 1s), Listener::Wake::kClosed);
  EXPECT_EQ(hub.ListenerCount(), 0u);
  hub.Publish("e:x", 2);  // no listeners, no effect
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace velmora::server
