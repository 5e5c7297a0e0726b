#pragma once
// A client of the bridge's event stream (/api/events) that reads on its own
// thread and keeps every event it saw, in order.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace velmora::testing {

using namespace std::chrono_literals;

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
  std::string received() const {
    std::lock_guard lock(mu_);
    return received_;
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
    received_.append(data, n);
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
  std::string received_;
  std::string buffer_;
  std::vector<Event> events_;
  int pings_ = 0;
  bool ended_ = false;
  bool ended_ok_ = false;
  std::atomic<bool> hang_up_{false};
  std::jthread thread_;
};

}  // namespace velmora::testing
