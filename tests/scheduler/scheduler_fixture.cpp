#include "scheduler/scheduler_fixture.h"

#include "scheduler/plan.h"

namespace velmora::scheduler::testing {

TimePoint StartTime() {
  static const TimePoint start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return start;
}

std::vector<model::VideoIn> MakeVideos(const std::string& prefix, int n, TimePoint newest) {
  std::vector<model::VideoIn> out;
  for (int i = 0; i < n; ++i) {
    model::VideoIn v;
    v.TikTokID = prefix + "-" + std::to_string(i);
    v.URL = "https://www.tiktok.com/@" + prefix + "/video/" + v.TikTokID;
    v.Caption = "video " + std::to_string(i);
    v.PostedAt = newest - std::chrono::hours(i);
    v.Duration = 30;
    v.Views = 1000 + i;
    v.Likes = 100 + i;
    out.push_back(v);
  }
  return out;
}

tiktok::ScanResult Listed(std::vector<model::VideoIn> videos, const std::string& sec_uid, const std::string& name) {
  tiktok::ScanResult r;
  r.listing.sec_uid = sec_uid;
  r.listing.name = name;
  r.listing.videos = std::move(videos);
  return r;
}

tiktok::ScanResult Failed(const std::string& message) {
  tiktok::ScanResult r;
  r.error = Error(message);
  return r;
}

void SchedulerTest::SetUp() {
  DatabaseTest::SetUp();
  if (HasFatalFailure()) return;
  auto r = db().pool().Exec(ctx(), "TRUNCATE video_stats, videos, scan_logs, channels RESTART IDENTITY CASCADE");
  ASSERT_TRUE(r) << r.error().message;
  now_ = StartTime();
  // A full run far in the future unless a test plans otherwise, so the
  // loop's own timer never starts a run behind a test's back.
  model::Settings s;
  s.ReportAt = "";
  s.ScanIntervalMin = 100000;
  s.VideosPerScan = 50;
  settings_ = s;
  ASSERT_TRUE(db().SetRaw(ctx(), "last_full_scan_at", FormatLocal(now_, kOffset)));
}

void SchedulerTest::TearDown() {
  Stop();
  sched_.reset();
  DatabaseTest::TearDown();
}

Deps SchedulerTest::MakeDeps() {
  Deps d;
  d.now = [this] {
    std::lock_guard lock(mu_);
    return now_;
  };
  d.sleep = [this](const Context& ctx, std::chrono::milliseconds ms) {
    std::lock_guard lock(mu_);
    sleeps_.push_back(ms);
    if (ctx.Done()) return false;
    now_ += ms;
    return true;
  };
  d.lookup = [this](const Context& ctx, const std::string& host) -> Result<void> {
    std::lock_guard lock(mu_);
    ++lookup_calls_;
    EXPECT_EQ(host, tiktok::kTikTokHost);
    EXPECT_LE(ctx.Remaining(1h), 5s);
    if (fail_lookups_ != 0) {
      if (fail_lookups_ > 0) --fail_lookups_;
      return Fail("không phân giải được");
    }
    return {};
  };
  // The longest pause, so the checks can tell 3 s + random from a constant.
  d.random = [](int n) { return n - 1; };
  d.list = [this](const Context& ctx, const std::string& handle, const std::string& sec_uid, int limit,
                  const tiktok::Tools& tools) {
    EXPECT_EQ(tools.YtDlp, "/fake/yt-dlp");
    std::function<void(const Context&, const std::string&)> hook;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(
          {handle, sec_uid, limit, std::chrono::duration<double>(ctx.Remaining(std::chrono::hours(100))).count()});
      hook = on_list_;
    }
    cv_.notify_all();
    if (hook) hook(ctx, handle);
    std::lock_guard lock(mu_);
    if (auto it = scripted_.find(handle); it != scripted_.end() && !it->second.empty()) {
      tiktok::ScanResult r = std::move(it->second.front());
      it->second.pop_front();
      return r;
    }
    if (auto it = standing_.find(handle); it != standing_.end()) return it->second;
    return Failed("không tìm thấy kênh (sai handle?)");
  };
  d.resolve_tools = [](const model::Settings&) {
    tiktok::Tools t;
    t.YtDlp = "/fake/yt-dlp";
    return t;
  };
  d.utc_offset = [](TimePoint) { return kOffset; };
  d.data_dir = kDataDir;
  d.free_space = [this](const std::string& path) -> Result<uint64_t> {
    EXPECT_EQ(path, kDataDir);
    std::lock_guard lock(mu_);
    return free_space_;
  };
  // The real cap is a minute; a short one lets the loop notice the fake
  // clock's jumps at once.
  d.timer_cap = 2ms;
  return d;
}

void SchedulerTest::SetFreeSpace(uint64_t bytes) {
  std::lock_guard lock(mu_);
  free_space_ = bytes;
}

Scheduler& SchedulerTest::sched() {
  if (!sched_) {
    // The suite owns the database handle; the scheduler only borrows it.
    std::shared_ptr<db::DB> borrowed(std::shared_ptr<db::DB>(), &db());
    sched_ = std::make_unique<Scheduler>(
        borrowed,
        [this](std::string_view name, const nlohmann::json& payload) {
          {
            std::lock_guard lock(mu_);
            events_.push_back({std::string(name), payload});
          }
          cv_.notify_all();
        },
        [this]() -> Result<model::Settings> {
          std::lock_guard lock(mu_);
          return settings_;
        },
        [this](const Context&, const model::Channel& ch, int fresh) {
          std::lock_guard lock(mu_);
          after_calls_.push_back({ch, fresh});
        },
        [this](const Context&) {
          std::lock_guard lock(mu_);
          ++after_run_calls_;
        },
        MakeDeps());
  }
  return *sched_;
}

void SchedulerTest::Start() {
  if (started_) return;
  sched().Start(Context::Background());
  started_ = true;
}

void SchedulerTest::Stop() {
  if (sched_) sched_->Stop();
  started_ = false;
}

bool SchedulerTest::RunFull() { return RunChannel(0); }

bool SchedulerTest::RunChannel(int64_t id) {
  Start();
  size_t before = Events("scan:done").size();
  auto r = sched().ScanNow(id);
  EXPECT_TRUE(r) << r.error().message;
  return r && WaitForEvent("scan:done", before + 1);
}

bool SchedulerTest::RunDeep(int64_t id, int limit) {
  Start();
  size_t before = Events("scan:done").size();
  auto r = sched().DeepScan(id, limit);
  EXPECT_TRUE(r) << r.error().message;
  return r && WaitForEvent("scan:done", before + 1);
}

bool SchedulerTest::WaitForEvent(const std::string& name, size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

int64_t SchedulerTest::AddChannel(const std::string& handle, bool enabled, bool first_scan_done) {
  auto added = db().AddChannel(ctx(), handle, "");
  EXPECT_TRUE(added) << added.error().message;
  if (!added) return 0;
  if (!enabled) {
    EXPECT_TRUE(db().SetChannelEnabled(ctx(), added->id, false));
  }
  if (first_scan_done) {
    EXPECT_TRUE(db().ChannelScanned(ctx(), added->id, "", "", true));
  }
  return added->id;
}

model::Channel SchedulerTest::GetChannel(int64_t id) {
  auto ch = db().GetChannel(ctx(), id);
  EXPECT_TRUE(ch) << ch.error().message;
  return ch ? *ch : model::Channel{};
}

std::vector<model::ScanLog> SchedulerTest::Logs(int64_t channel_id) {
  auto all = db().ListScanLogs(ctx(), 1000);
  EXPECT_TRUE(all) << all.error().message;
  std::vector<model::ScanLog> out;
  if (!all) return out;
  for (auto it = all->rbegin(); it != all->rend(); ++it) {
    if (it->ChannelID == channel_id) out.push_back(*it);
  }
  return out;
}

int64_t SchedulerTest::CountRows(const std::string& sql, int64_t channel_id) {
  auto r = db().pool().Exec(ctx(), sql, channel_id);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
  return r && !r->empty() ? r->Int64(0, 0) : -1;
}

void SchedulerTest::SetListing(const std::string& handle, tiktok::ScanResult r) {
  std::lock_guard lock(mu_);
  standing_[handle] = std::move(r);
}

void SchedulerTest::Script(const std::string& handle, std::vector<tiktok::ScanResult> results) {
  std::lock_guard lock(mu_);
  for (auto& r : results) scripted_[handle].push_back(std::move(r));
}

void SchedulerTest::OnList(std::function<void(const Context&, const std::string&)> hook) {
  std::lock_guard lock(mu_);
  on_list_ = std::move(hook);
}

void SchedulerTest::FailLookups(int n) {
  std::lock_guard lock(mu_);
  fail_lookups_ = n;
}

void SchedulerTest::SetSettings(Result<model::Settings> s) {
  std::lock_guard lock(mu_);
  settings_ = std::move(s);
}

void SchedulerTest::EditSettings(const std::function<void(model::Settings&)>& edit) {
  std::lock_guard lock(mu_);
  ASSERT_TRUE(settings_.has_value());
  edit(*settings_);
}

std::vector<Event> SchedulerTest::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Event> SchedulerTest::Events(const std::string& name) {
  std::vector<Event> out;
  for (auto& e : Events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> SchedulerTest::EventNames() {
  std::vector<std::string> out;
  for (auto& e : Events()) out.push_back(e.name);
  return out;
}

std::vector<std::chrono::milliseconds> SchedulerTest::Sleeps() {
  std::lock_guard lock(mu_);
  return sleeps_;
}

std::vector<ListCall> SchedulerTest::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> SchedulerTest::CalledHandles() {
  std::vector<std::string> out;
  for (auto& c : Calls()) out.push_back(c.handle);
  return out;
}

int SchedulerTest::LookupCalls() {
  std::lock_guard lock(mu_);
  return lookup_calls_;
}

std::vector<std::pair<model::Channel, int>> SchedulerTest::AfterCalls() {
  std::lock_guard lock(mu_);
  return after_calls_;
}

int SchedulerTest::AfterRunCalls() {
  std::lock_guard lock(mu_);
  return after_run_calls_;
}

TimePoint SchedulerTest::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

void SchedulerTest::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

void SchedulerTest::ClearRecords() {
  std::lock_guard lock(mu_);
  events_.clear();
  sleeps_.clear();
  calls_.clear();
  lookup_calls_ = 0;
  after_calls_.clear();
  after_run_calls_ = 0;
}

std::string SchedulerTest::LastFullScanAt() {
  auto v = db().GetRaw(ctx(), "last_full_scan_at");
  EXPECT_TRUE(v) << v.error().message;
  return v ? *v : std::string();
}

}  // namespace velmora::scheduler::testing
