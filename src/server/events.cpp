#include "server/events.h"

#include <algorithm>

namespace velmora::server {

std::string EventFrame(std::string_view name, const nlohmann::json& payload) {
  std::string frame = "event: ";
  for (char c : name) frame.push_back(c == '\n' || c == '\r' ? ' ' : c);
  frame += "\ndata: ";
  // Invalid UTF-8 in a text must not throw on a service's thread; compact
  // JSON escapes line breaks, so the payload stays on one data line.
  frame += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  frame += "\n\n";
  return frame;
}

Listener::Wake Listener::Take(std::string& out, std::chrono::milliseconds idle) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, idle, [&] { return closed_ || !frames_.empty(); });
  if (closed_) return Wake::kClosed;
  if (frames_.empty()) return Wake::kIdle;
  for (const auto& f : frames_) out += *f;
  frames_.clear();
  return Wake::kFrames;
}

bool Listener::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool Listener::Push(const std::shared_ptr<const std::string>& frame, std::size_t limit) {
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (frames_.size() >= limit) {
      closed_ = true;
      frames_.clear();
    } else {
      frames_.push_back(frame);
      kept = true;
    }
  }
  cv_.notify_all();
  return kept;
}

void Listener::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    frames_.clear();
  }
  cv_.notify_all();
}

std::shared_ptr<Listener> EventHub::Subscribe() {
  auto listener = std::make_shared<Listener>();
  std::lock_guard lock(mu_);
  if (closed_) {
    listener->Close();
    return listener;
  }
  if (listeners_.size() >= opts_.max_listeners) return nullptr;
  listeners_.push_back(listener);
  return listener;
}

void EventHub::Unsubscribe(const std::shared_ptr<Listener>& listener) {
  if (!listener) return;
  listener->Close();
  std::lock_guard lock(mu_);
  std::erase(listeners_, listener);
}

void EventHub::Publish(std::string_view name, const nlohmann::json& payload) {
  auto frame = std::make_shared<const std::string>(EventFrame(name, payload));
  // The hub lock is held across the whole fan-out so that two concurrent
  // Publish calls reach every stream in the same order. Push never blocks.
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const std::shared_ptr<Listener>& l) {
    return !l->Push(frame, opts_.queue_limit);
  });
}

void EventHub::Close() {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    listeners.swap(listeners_);
  }
  for (auto& l : listeners) l->Close();
}

std::size_t EventHub::ListenerCount() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

}  // namespace velmora::server
