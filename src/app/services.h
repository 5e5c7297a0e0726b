#pragma once
// The background services that live on one database connection. They are
// built together after each successful connection and stopped together
// before the next swap; destroying the object stops every service and waits
// for its thread.
#include <functional>
#include <memory>

#include "app/app.h"

namespace velmora::app {

struct App::Services {
  std::shared_ptr<db::DB> db;
  // Reads the settings afresh from the database; shared by every service.
  std::function<Result<model::Settings>()> settings;
};

}  // namespace velmora::app
