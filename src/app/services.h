#pragma once
// The background services that live on one database connection. They are
// built together after each successful connection and stopped together
// before the next swap; destroying the object stops every service, in the
// order below, and waits for its thread.
#include <functional>
#include <memory>

#include "alerts/notifier.h"
#include "app/app.h"
#include "scheduler/scheduler.h"

namespace velmora::app {

struct App::Services {
  ~Services() {
    // Stop() also holds when someone else still has a reference: a caller
    // that copied a service out under the lock then talks to a stopped one.
    if (sched) sched->Stop();
    if (hooks) hooks->Stop();
    if (anal) anal->Stop();
    if (notifier) notifier->Stop();
  }

  std::shared_ptr<db::DB> db;
  // Reads the settings afresh from the database; shared by every service.
  std::function<Result<model::Settings>()> settings;
  std::shared_ptr<hook::Worker> hooks;
  std::shared_ptr<analysis::Runner> anal;
  std::shared_ptr<alerts::Notifier> notifier;
  std::shared_ptr<scheduler::Scheduler> sched;
};

}  // namespace velmora::app
