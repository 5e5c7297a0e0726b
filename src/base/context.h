#pragma once
// A cancellable context with an optional deadline, passed first to every
// blocking operation. Copies share the cancellation; children made with
// WithCancel/WithTimeout end when their parent ends, never the other way.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/error.h"

namespace velmora {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  Context() = default;
  static Context Background() { return Context(); }
  // Ends when `token` is stopped (for example a std::jthread's token).
  static Context FromToken(std::stop_token token);

  // A child that also ends when the returned function is called.
  std::pair<Context, std::function<void()>> WithCancel() const;
  // A child that also ends after `timeout` (or at the parent's deadline if
  // that comes first).
  Context WithTimeout(Clock::duration timeout) const;

  // True once cancelled or past the deadline.
  bool Done() const;
  bool Cancelled() const { return token_.stop_requested(); }
  bool Expired() const { return deadline_ && Clock::now() >= *deadline_; }
  std::stop_token token() const { return token_; }
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Time left until the deadline, or `cap` when there is none (never negative).
  Clock::duration Remaining(Clock::duration cap) const;
  // "context canceled" or "context deadline exceeded".
  Error Err() const;

  // Sleeps for `d`; returns false (early) when the context ends first.
  bool SleepFor(Clock::duration d) const;

 private:
  struct Link;  // keeps a child's stop source tied to its parent
  std::stop_token token_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<Link> link_;
};

// Waits on `cv` (its `lock` held) until `ready()` holds, `token` is stopped
// or `until` passes (none: no time limit); returns ready(). Linux wakes
// through the token's stop callback. With MinGW's GCC 12 the removal of a
// stop callback that meets the stop running it waits on a semaphore whose
// wake-up can be lost (seen under Wine: a stopped wait waited on and its
// thread was never joined), so Windows looks at the token every 100 ms
// instead and registers no callback.
template <class Lock, class Pred>
bool WaitUntil(std::condition_variable_any& cv, Lock& lock, const std::stop_token& token,
               std::optional<std::chrono::steady_clock::time_point> until, Pred ready) {
#ifdef _WIN32
  using Clock = std::chrono::steady_clock;
  while (!ready()) {
    const auto now = Clock::now();
    if (token.stop_requested() || (until && now >= *until)) return ready();
    auto next = now + std::chrono::milliseconds(100);
    cv.wait_until(lock, until ? std::min(*until, next) : next);
  }
  return true;
#else
  if (until) return cv.wait_until(lock, token, *until, std::move(ready));
  return cv.wait(lock, token, std::move(ready));
#endif
}

// The same, bounded by the context's deadline as well as by `until`.
template <class Lock, class Pred>
bool WaitUntil(std::condition_variable_any& cv, Lock& lock, const Context& ctx,
               std::optional<Context::Clock::time_point> until, Pred ready) {
  if (auto d = ctx.deadline(); d && (!until || *d < *until)) until = d;
  return WaitUntil(cv, lock, ctx.token(), until, std::move(ready));
}

// A queue of capacity one that never blocks its sender: a second post while
// one waits is refused (TryPost returns false).
template <class T>
class Mailbox {
 public:
  bool TryPost(T value) {
    {
      std::lock_guard lock(mu_);
      if (slot_) return false;
      slot_.emplace(std::move(value));
    }
    cv_.notify_all();
    return true;
  }
  // Waits until a value arrives, the timeout passes or the context ends.
  std::optional<T> Wait(const Context& ctx, Context::Clock::duration timeout) {
    std::unique_lock lock(mu_);
    WaitUntil(cv_, lock, ctx, Context::Clock::now() + timeout, [&] { return slot_.has_value(); });
    if (!slot_) return std::nullopt;
    std::optional<T> out = std::move(slot_);
    slot_.reset();
    return out;
  }
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(slot_);
    slot_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> slot_;
};

}  // namespace velmora
