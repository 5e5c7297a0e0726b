#include "app/notify_time.h"

#include <memory>

#include "base/service_thread.h"
#include "base/timefmt.h"

namespace velmora::app {

std::optional<SysTime> ParseRFC3339(std::string_view text) {
  auto t = ParseTime(text);
  if (!t) return std::nullopt;
  // ParseTime also reads PostgreSQL's forms; RFC 3339 wants the "T" and
  // an explicit zone.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  char last = text.back();
  bool zulu = last == 'Z' || last == 'z';
  bool numeric = text.size() >= 25 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
                 text[text.size() - 3] == ':';
  if (!zulu && !numeric) return std::nullopt;
  return t;
}

std::string UTCKey(SysTime t) { return FormatTime(t); }

std::string LocalRFC3339(SysTime t) { return FormatLocal(t, LocalOffset(t)); }

std::function<void()> StartTask(const Context& parent, std::function<void(const Context&)> body) {
  auto task = std::make_shared<ServiceThread>();
  task->Start(parent, std::move(body));
  return [task] { task->Stop(); };
}

}  // namespace velmora::app
