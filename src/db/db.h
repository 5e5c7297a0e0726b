#pragma once
// The data-store handle: one pool of at most four PostgreSQL connections
// shared by every service and bridge call. Every operation takes a context
// first; store areas (settings, channels, ...) each live in their own file.
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/embedded.h"
#include "base/error.h"
#include "db/pg.h"
#include "model/settings.h"

namespace velmora::db {

class DB {
 public:
  // Parses the address ("DSN không hợp lệ: %w"), opens the pool, pings and
  // creates the database when the server reports it missing.
  static Result<std::unique_ptr<DB>> Connect(const Context& ctx, const std::string& dsn);
  ~DB();

  // Closes the pool; later calls fail. Safe to call more than once.
  void Close();
  // Applies the embedded migrations that are not yet recorded.
  Result<void> Migrate(const Context& ctx);
  // The same over another set of files (names "<version>_<what>.sql").
  Result<void> Migrate(const Context& ctx, const std::vector<EmbeddedFile>& files);

  // Settings (all keys at once) and single raw keys.
  Result<model::Settings> GetSettings(const Context& ctx);
  Result<void> SaveSettings(const Context& ctx, const model::Settings& s);
  Result<std::string> GetRaw(const Context& ctx, const std::string& key);
  Result<void> SetRaw(const Context& ctx, const std::string& key, const std::string& value);

  // The pool stays (closed) after Close(), so late callers get its error.
  Pool& pool() { return *pool_; }

 private:
  explicit DB(std::unique_ptr<Pool> pool);
  std::unique_ptr<Pool> pool_;
};

}  // namespace velmora::db
