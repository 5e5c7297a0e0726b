#pragma once
// A scheduler on the suite's real database with everything else faked: a
// clock that only moves when the scheduler pauses (pauses return at once),
// a scripted channel lister, a scripted network probe, a fixed random
// source and a settings reader the test controls. Events, pauses, listings
// and callbacks are recorded for the checks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "db/db.h"
#include "model/scan.h"
#include "model/settings.h"
#include "model/video.h"
#include "scheduler/scheduler.h"
#include "support/database_test.h"

namespace velmora::scheduler::testing {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

struct Event {
  std::string name;
  nlohmann::json payload;
};

struct ListCall {
  std::string handle;
  std::string sec_uid;
  int limit = 0;
  double seconds_left = 0;  // the listing's time limit as the lister saw it
};

// Where the fake clock starts: the real time (whole seconds) when the test
// program started, so that the database's own clock (snapshot pruning)
// agrees with it. The fake local zone is UTC+7.
TimePoint StartTime();
inline constexpr std::chrono::minutes kOffset{7 * 60};
inline constexpr const char* kDataDir = "/fake/DU_LIEU";

// `n` videos with ids "<prefix>-0".., newest first, one hour apart.
std::vector<model::VideoIn> MakeVideos(const std::string& prefix, int n, TimePoint newest = StartTime());

// A successful listing of `videos` with the channel's sec_uid and name.
tiktok::ScanResult Listed(std::vector<model::VideoIn> videos, const std::string& sec_uid = "",
                          const std::string& name = "");
tiktok::ScanResult Failed(const std::string& message);

class SchedulerTest : public velmora::testing::DatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The scheduler under test, built on first use with the fakes below.
  Scheduler& sched();
  void Start();
  void Stop();

  // Queues a run and waits until it has emitted "scan:done"; false when it
  // did not finish in time.
  bool RunFull();
  bool RunChannel(int64_t id);
  bool RunDeep(int64_t id, int limit);

  // Waits (in real time) until `count` events called `name` were emitted.
  bool WaitForEvent(const std::string& name, size_t count, std::chrono::seconds timeout = 20s);

  // Adds a channel; a disabled one with `enabled` false; `first_scan_done`
  // marks it as scanned before.
  int64_t AddChannel(const std::string& handle, bool enabled = true, bool first_scan_done = false);
  model::Channel GetChannel(int64_t id);
  // The channel's scan-log rows, oldest first.
  std::vector<model::ScanLog> Logs(int64_t channel_id);
  int64_t CountRows(const std::string& sql, int64_t channel_id);

  // Scripting. Each call for `handle` takes the next scripted result; once
  // they are used up, the standing answer (SetListing) is repeated.
  void SetListing(const std::string& handle, tiktok::ScanResult r);
  void Script(const std::string& handle, std::vector<tiktok::ScanResult> results);
  // Runs inside the lister before it answers (on the scheduler's thread).
  void OnList(std::function<void(const Context&, const std::string& handle)> hook);
  // The next `n` network probes fail (-1: all of them).
  void FailLookups(int n);
  void SetSettings(Result<model::Settings> s);
  // What the disk probe answers for the data folder (kDataDir); plenty
  // unless set.
  void SetFreeSpace(uint64_t bytes);
  // Changes the readable settings in place (under the fixture's lock, as
  // the scheduler's thread reads them).
  void EditSettings(const std::function<void(model::Settings&)>& edit);

  // Recorded.
  std::vector<Event> Events();
  std::vector<Event> Events(const std::string& name);
  std::vector<std::string> EventNames();
  std::vector<std::chrono::milliseconds> Sleeps();
  std::vector<ListCall> Calls();
  std::vector<std::string> CalledHandles();
  int LookupCalls();
  std::vector<std::pair<model::Channel, int>> AfterCalls();
  int AfterRunCalls();
  TimePoint Now();
  void Advance(std::chrono::milliseconds d);
  void ClearRecords();
  std::string LastFullScanAt();

 private:
  Deps MakeDeps();

  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_;
  std::vector<Event> events_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<ListCall> calls_;
  std::map<std::string, std::deque<tiktok::ScanResult>> scripted_;
  std::map<std::string, tiktok::ScanResult> standing_;
  std::function<void(const Context&, const std::string&)> on_list_;
  int fail_lookups_ = 0;
  uint64_t free_space_ = UINT64_MAX;
  int lookup_calls_ = 0;
  std::vector<std::pair<model::Channel, int>> after_calls_;
  int after_run_calls_ = 0;
  Result<model::Settings> settings_;
  std::unique_ptr<Scheduler> sched_;
  bool started_ = false;
};

}  // namespace velmora::scheduler::testing
