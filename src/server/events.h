#pragma once
// Fan-out of application events to the connected event streams.
//
// Events arrive from many threads. Each stream has its own ordered queue of
// ready-made frames, so every stream sees the events in the one order in
// which Publish took them, and a stream that stops reading only loses
// itself: when its queue is full it is closed and dropped (the browser's
// EventSource reconnects and the page reloads its state).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::server {

// "event: <name>\ndata: <payload as JSON>\n\n"; a null payload is sent as
// "null". Line breaks in the name would end the frame early, so they are
// replaced by spaces.
std::string EventFrame(std::string_view name, const nlohmann::json& payload);

class Listener {
 public:
  enum class Wake {
    kFrames,  // frames were appended to the output
    kIdle,    // nothing arrived in time: a keep-alive is due
    kClosed,  // the stream should end
  };

  // Appends every queued frame to `out`, waiting up to `idle` for the first.
  Wake Take(std::string& out, std::chrono::milliseconds idle);
  bool closed() const;

 private:
  friend class EventHub;
  // False (and the listener closed) when the queue already holds `limit`
  // frames.
  bool Push(const std::shared_ptr<const std::string>& frame, std::size_t limit);
  void Close();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const std::string>> frames_;
  bool closed_ = false;
};

class EventHub {
 public:
  struct Options {
    std::size_t queue_limit = 2048;  // frames waiting per stream
    std::size_t max_listeners = 16;  // each stream holds a server thread
  };

  EventHub() : EventHub(Options{}) {}
  explicit EventHub(Options opts) : opts_(opts) {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // A new stream, or null when max_listeners are connected. After Close the
  // listener comes back already closed.
  std::shared_ptr<Listener> Subscribe();
  void Unsubscribe(const std::shared_ptr<Listener>& listener);

  // Safe from any thread; never waits for a stream.
  void Publish(std::string_view name, const nlohmann::json& payload);

  // Ends every stream now and every later one at once (server shutdown).
  void Close();

  std::size_t ListenerCount() const;

 private:
  const Options opts_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  bool closed_ = false;
};

}  // namespace velmora::server
