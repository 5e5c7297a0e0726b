// The service's lifecycle and what its parts share: the Telegram client,
// the events.
#include "alerts/notifier.h"

#include <nlohmann/json.hpp>

namespace velmora::alerts {

Notifier::Notifier(std::shared_ptr<db::DB> db, SettingsReader get_settings, Emitter emit, Options opts)
    : db_(std::move(db)),
      get_settings_(std::move(get_settings)),
      emit_(std::move(emit)),
      opts_(std::move(opts)),
      log_(*opts_.log) {
  // now() calls this without checking it, so an empty clock has to be replaced before either
  // thread starts.
  if (!opts_.now) opts_.now = [] { return std::chrono::system_clock::now(); };
}

// Both threads run member functions on this object, so they must have ended before its members are
// destroyed.
Notifier::~Notifier() { Stop(); }

void Notifier::Start(const Context& ctx) {
  report_thread_.Start(ctx, [this](const Context& child) { reportClock(child); });
  health_thread_.Start(ctx, [this](const Context& child) { healthLoop(child); });
}

void Notifier::Stop() {
  health_thread_.Stop();
  report_thread_.Stop();
}

// The client is built for each call from the token and chat passed in, so edited settings apply to
// the next message without a restart.
notify::Telegram Notifier::newTelegram(std::string_view token, std::string_view chat_id) const {
  return notify::NewTelegram(token, chat_id, opts_.telegram);
}

void Notifier::emit(std::string_view name, const nlohmann::json& payload) {
  if (emit_) emit_(name, payload);
}

void Notifier::emit(std::string_view name) { emit(name, nlohmann::json()); }

}  // namespace velmora::alerts
