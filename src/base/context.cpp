#include "base/context.h"

#include <algorithm>
#include <thread>

#include "base/cause.h"

namespace velmora {

struct Context::Link {
  std::stop_source source;
  std::shared_ptr<Link> parent;  // keeps the parent's link (and its callback) alive
  std::optional<std::stop_callback<std::function<void()>>> forward;
};

Context Context::FromToken(std::stop_token token) {
  Context c;
  c.token_ = std::move(token);
  return c;
}

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  auto link = std::make_shared<Link>();
  link->parent = link_;
  if (token_.stop_possible()) {
    std::stop_source src = link->source;
    link->forward.emplace(token_, std::function<void()>([src]() mutable { src.request_stop(); }));
  }
  Context child;
  child.token_ = link->source.get_token();
  child.deadline_ = deadline_;
  child.link_ = link;
  std::stop_source src = link->source;
  return {child, [src]() mutable { src.request_stop(); }};
}

Context Context::WithTimeout(Clock::duration timeout) const {
  Context child = *this;
  auto d = Clock::now() + timeout;
  if (!child.deadline_ || d < *child.deadline_) child.deadline_ = d;
  return child;
}

bool Context::Done() const { return Cancelled() || Expired(); }

Context::Clock::duration Context::Remaining(Clock::duration cap) const {
  if (!deadline_) return cap;
  auto left = *deadline_ - Clock::now();
  if (left < Clock::duration::zero()) return Clock::duration::zero();
  return left < cap ? left : cap;
}

Error Context::Err() const {
  return Error(ExplainCause(EndReason(*this)));
}

std::string_view EndReason(const Context& ctx) { return ctx.Cancelled() ? kCanceledText : kDeadlineText; }

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  bool cut = false;
  if (deadline_ && *deadline_ < until) {
    until = *deadline_;
    cut = true;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  WaitUntil(cv, lock, token_, until, [] { return false; });
  return !token_.stop_requested() && !cut;
}

}  // namespace velmora
