// The one background-thread helper: start, stop with join, cancel without
// waiting, join of a finished body before the next start, and a stop from
// the thread itself.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/service_thread.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ServiceThreadTest, StopCancelsTheBodyAndWaitsForIt) {
  ServiceThread t;
  std::promise<void> started;
  std::atomic<bool> finished{false};
  t.Start(Context(), [&](const Context& ctx) {
    started.set_value();
    ctx.SleepFor(1h);
    finished = true;
  });
  started.get_future().wait();
  EXPECT_FALSE(t.Done());
  t.Stop();
  EXPECT_TRUE(finished);  // Stop returned only after the body ended
  EXPECT_TRUE(t.Done());
  t.Stop();  // again: nothing to do
}

TEST(ServiceThreadTest, StartWhileRunningKeepsTheFirstBody) {
  ServiceThread t;
  std::atomic<int> runs{0};
  std::promise<void> started;
  t.Start(Context(), [&](const Context& ctx) {
    ++runs;
    started.set_value();
    ctx.SleepFor(1h);
  });
  started.get_future().wait();
  t.Start(Context(), [&](const Context&) { runs += 10; });
  t.Stop();
  EXPECT_EQ(runs, 1);
}

TEST(ServiceThreadTest, JoinWaitsWithoutCancellingThenTheNextBodyRuns) {
  ServiceThread t;
  std::promise<void> release;
  auto released = release.get_future();
  std::atomic<bool> cancelled_seen{true};
  t.Start(Context(), [&](const Context& ctx) {
    released.wait();
    cancelled_seen = ctx.Cancelled();
  });
  std::thread releaser([&] { release.set_value(); });
  t.Join();
  releaser.join();
  EXPECT_FALSE(cancelled_seen);
  EXPECT_TRUE(t.Done());

  std::atomic<bool> second{false};
  t.Start(Context(), [&](const Context&) { second = true; });
  t.Join();
  EXPECT_TRUE(second);
}

TEST(ServiceThreadTest, CancelEndsTheBodyWithoutWaiting) {
  ServiceThread t;
  std::promise<void> started, ended;
  t.Start(Context(), [&](const Context& ctx) {
    started.set_value();
    ctx.SleepFor(1h);
    ended.set_value();
  });
  started.get_future().wait();
  t.Cancel();
  ended.get_future().wait();
  t.Join();
  EXPECT_TRUE(t.Done());
}

TEST(ServiceThreadTest, StopFromItsOwnThreadOnlyCancels) {
  ServiceThread t;
  std::promise<bool> cancelled;
  t.Start(Context(), [&](const Context& ctx) {
    t.Stop();  // must not wait for itself
    cancelled.set_value(ctx.Cancelled());
  });
  EXPECT_TRUE(cancelled.get_future().get());
  t.Stop();  // from outside: joins the ended thread
  EXPECT_TRUE(t.Done());
}

TEST(ServiceThreadTest, EndsWithItsParentContext) {
  auto [parent, cancel] = Context().WithCancel();
  ServiceThread t;
  std::promise<void> started;
  t.Start(parent, [&](const Context& ctx) {
    started.set_value();
    ctx.SleepFor(1h);
  });
  started.get_future().wait();
  cancel();
  t.Join();  // returns because the parent's end reached the body
  EXPECT_TRUE(t.Done());
}

}  // namespace
}  // namespace velmora
