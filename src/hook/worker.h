#pragma once
// Works off the hook queue kept in the videos table, one video at a time,
// on its own thread: whatever the scan could not extract at once and
// whatever the user asked for. Woken by a request, or every two minutes.
//
//   hook::Worker w(db, get_settings, emit);
//   w.Start(ctx);
//   w.Wake();   // after queueing a video; never blocks
//   w.Stop();   // a video cut short goes back to "pending"
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/service_thread.h"
#include "db/db.h"
#include "hook/extract.h"
#include "model/settings.h"
#include "tiktok/tools.h"

namespace velmora::hook {

using Emitter = std::function<void(std::string_view, const nlohmann::json&)>;
using SettingsReader = std::function<velmora::Result<model::Settings>()>;
// The shape of Extract: video URL, hook seconds, tool paths.
using Extractor =
    std::function<Result(const Context&, const std::string& url, double hook_seconds, const tiktok::Tools&)>;

class Worker {
 public:
  // An empty `extract` means Extract; `period` is the sleep between drains
  // when nobody wakes the worker.
  Worker(std::shared_ptr<db::DB> db, SettingsReader get_settings, Emitter emit, Extractor extract = nullptr,
         std::chrono::milliseconds period = std::chrono::seconds(120));
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the background thread; it ends on Stop() or when `ctx` ends. A
  // second Start while running does nothing.
  void Start(const Context& ctx);
  // Cancels and waits for the thread. Safe to call repeatedly.
  void Stop();
  // Asks for a drain now; dropped when one is already asked for.
  void Wake();

 private:
  void loop(const Context& ctx);
  void drain(const Context& ctx);

  std::shared_ptr<db::DB> db_;
  SettingsReader get_settings_;
  Emitter emit_;
  Extractor extract_;
  std::chrono::milliseconds period_;
  Mailbox<bool> wake_;

  ServiceThread service_;  // last: stopped before the rest goes
};

}  // namespace velmora::hook
