#pragma once
// The one background thread of a service (or of one background task):
// started under a child of the caller's context, stopped by cancelling that
// child and waiting for the thread. A stop asked for from the thread itself
// (a service's own callback) only cancels; the thread ends when the
// callback returns. A service that runs one job after another waits for the
// last one's thread with Join before it starts the next.
#include <atomic>
#include <functional>
#include <memory>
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
    done_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([child = std::move(child), body = std::move(body), done = done_] {
      body(child);
      *done = true;
    });
  }

  // Cancels the running body without waiting for it.
  void Cancel() {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_();
  }

  // Waits for the thread to end without cancelling it, so Start can run the
  // next body; a thread that asks this about itself is let go instead.
  void Join() {
    std::thread ending;
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) return;
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
      }
      ending = std::move(thread_);
    }
    ending.join();
  }

  // True once the last started body has returned.
  bool Done() const {
    std::lock_guard lock(mu_);
    return done_ && done_->load();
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
  mutable std::mutex mu_;
  std::function<void()> cancel_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

}  // namespace velmora
