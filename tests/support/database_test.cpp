#include "support/database_test.h"

#include <chrono>

#include "support/pg_cluster.h"

namespace velmora::testing {

std::unique_ptr<db::DB>& DatabaseTest::handle() {
  static std::unique_ptr<db::DB> h;
  return h;
}

std::string& DatabaseTest::url() {
  static std::string u;
  return u;
}

std::string& DatabaseTest::setup_error() {
  static std::string e;
  return e;
}

Context DatabaseTest::ctx() { return Context().WithTimeout(std::chrono::seconds(60)); }

std::vector<std::string> DatabaseTest::TextColumn(const Result<db::Rows>& rows) {
  EXPECT_TRUE(rows) << rows.error().message;
  std::vector<std::string> out;
  if (rows) {
    for (auto r : *rows) out.push_back(r.Text(0));
  }
  return out;
}

void DatabaseTest::SetUpTestSuite() {
  handle().reset();
  setup_error().clear();
  url() = FreshDatabaseURL("suite");
  auto connected = db::DB::Connect(ctx(), url());
  if (!connected) {
    setup_error() = "Connect: " + connected.error().message;
    return;
  }
  if (auto migrated = (*connected)->Migrate(ctx()); !migrated) {
    setup_error() = "Migrate: " + migrated.error().message;
    return;
  }
  handle() = std::move(*connected);
}

void DatabaseTest::TearDownTestSuite() { handle().reset(); }

void DatabaseTest::SetUp() {
  TempDirTest::SetUp();
  ASSERT_TRUE(handle()) << "test database unavailable: " << setup_error();
}

db::DB& DatabaseTest::db() { return *handle(); }

const std::string& DatabaseTest::database_url() { return url(); }

}  // namespace velmora::testing
