#pragma once
// The one background thread of a service: started once under a child of
// the caller's context, stopped by cancelling that child and waiting for
// the thread. A stop asked for from the thread itself (a service's own
// callback) only cancels; the thread ends when the callback returns.
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace velmora {

class ServiceThread {
 public:
  ServiceThread() = default;
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;
  // Stops; a thread still running its own last callback is let go.
  ~ServiceThread() {
    Stop();
    if (thread_.joinable()) thread_.detach();
  }

  // Runs `body` on a new thread under a cancellable child of `ctx`. Does
  // nothing while a thread runs.
  void Start(const Context& ctx, std::function<void(const Context&)> body) {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return;
    auto [child, cancel] = ctx.WithCancel();
    cancel_ = std::move(cancel);
    thread_ = std::thread([child = std::move(child), body = std::move(body)] { body(child); });
  }

  // Cancels and waits for the thread. Safe to call repeatedly.
  void Stop() {
    std::thread ending;
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) return;
      cancel_();
      if (thread_.get_id() == std::this_thread::get_id()) return;
      ending = std::move(thread_);
    }
    ending.join();
  }

 private:
  std::mutex mu_;
  std::function<void()> cancel_;
  std::thread thread_;
};

}  // namespace velmora
