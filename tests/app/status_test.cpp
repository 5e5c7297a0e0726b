// The status the front end polls must answer at once, also while the
// private server starts or restarts (a start holds its lock for seconds).
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/temp_dir_test.h"

namespace velmora::app {

class AppTestPeer {
 public:
  // The lock a whole private-server start holds.
  static std::mutex& pgMu(App& a) { return a.pg_mu_; }
};

namespace {

using namespace std::chrono_literals;

class StatusTest : public velmora::testing::TempDirTest {};

TEST_F(StatusTest, AnswersAtOnceWhileTheServerStartHoldsItsLock) {
  applog::Logger log(config::LogDir(), false);
  Options o;
  o.log = &log;
  App app(std::move(o));
  std::unique_lock starting(AppTestPeer::pgMu(app));
  auto status = std::async(std::launch::async, [&app] { return app.GetStatus(); });
  bool answered = status.wait_for(2s) == std::future_status::ready;
  starting.unlock();
  ASSERT_TRUE(answered) << "GetStatus waited for the server start";
  model::Status st = status.get();
  EXPECT_EQ(st.DBPort, 0);  // not yet known
  EXPECT_FALSE(st.DBReady);
  EXPECT_EQ(st.Version, std::string(kVersion));
}

}  // namespace
}  // namespace velmora::app
