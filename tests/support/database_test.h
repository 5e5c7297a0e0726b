#pragma once
// A fresh, fully migrated database per test suite, on the private cluster
// that the test program starts once; each test also gets its own temporary
// data folder (TempDirTest).
//
//   class ChannelStoreTest : public velmora::testing::DatabaseTest {};
//   TEST_F(ChannelStoreTest, AddsChannel) { auto id = db().AddChannel(ctx(), ...); }
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "db/db.h"
#include "support/temp_dir_test.h"

namespace velmora::testing {

class DatabaseTest : public TempDirTest {
 public:
  // Connect (which creates the database) + Migrate, once per suite.
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // The suite's database handle and its address.
  static db::DB& db();
  static const std::string& database_url();
  // A context with a generous deadline, so a hung statement fails the test
  // instead of the whole program.
  static Context ctx();
  // The first column of every row of `sql` run with `args`, as text; a
  // failed statement fails the test.
  template <class... A>
  static std::vector<std::string> Texts(std::string_view sql, const A&... args) {
    return TextColumn(db().pool().Exec(ctx(), sql, args...));
  }

 protected:
  // Fails the test at once when the suite's database could not be set up.
  void SetUp() override;

 private:
  static std::vector<std::string> TextColumn(const Result<db::Rows>& rows);
  static std::unique_ptr<db::DB>& handle();
  static std::string& url();
  static std::string& setup_error();
};

}  // namespace velmora::testing
