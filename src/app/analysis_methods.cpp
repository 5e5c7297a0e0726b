// Channel analysis on the application: starting and cancelling the runner,
// its live status, and the stored results (summary, script groups with
// their labels, A/B pairs, single transcripts).
#include "analysis/abpairs.h"
#include "app/app.h"
#include "app/services.h"
#include "hook/classify.h"

namespace velmora::app {

namespace {
constexpr const char* kNoRunner = "bộ phân tích chưa sẵn sàng (chưa kết nối cơ sở dữ liệu)";
}  // namespace

// Holds mu_ shared only while copying the pointer. The copy keeps the runner alive for the caller
// even if the services are swapped out meanwhile; null means no services or no runner.
std::shared_ptr<analysis::Runner> App::getRunner() {
  std::shared_lock lock(mu_);
  return services_ ? services_->anal : nullptr;
}

Result<void> App::StartChannelAnalysis(int64_t channel_id, int top_n, int months) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto runner = getRunner();
  if (!runner) return Fail(kNoRunner);
  if (top_n < 1 || top_n > 500) return Fail("Top N phải từ 1 đến 500");
  if (months < 0 || months > 120) return Fail("số tháng phải từ 0 (mọi lúc) đến 120");
  auto ch = (*d)->GetChannel(ctx_, channel_id);
  if (!ch) {
    // A missing row gets its own message; other database errors pass through unchanged.
    if (db::IsNoRows(ch.error())) return Fail("không thấy kênh");
    return Fail(ch.error());
  }
  // Running under ctx_ lets the program's stop request reach the analysis. A start refused because
  // another analysis runs comes back here as Start's error.
  return runner->Start(ctx_, *ch, top_n, months);
}

Result<void> App::CancelChannelAnalysis() {
  auto runner = getRunner();
  if (!runner) return Fail(kNoRunner);
  runner->Cancel();
  return {};
}

// Without a runner this reports phase "idle" instead of failing, so it can be called before the
// database is connected.
model::AnalysisStatus App::GetAnalysisStatus() {
  if (auto runner = getRunner()) return runner->Status();
  model::AnalysisStatus st;
  st.Phase = "idle";
  return st;
}

Result<model::AnalysisRun> App::GetAnalysisRun(int64_t channel_id) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto run = (*d)->GetAnalysisRun(ctx_, channel_id);
  if (!run) return Fail(run.error());
  // A channel with no stored run yields a default-constructed AnalysisRun, not an error.
  return run->value_or(model::AnalysisRun{});
}

Result<std::vector<model::ScriptGroup>> App::GetScriptGroups(int64_t channel_id) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto groups = (*d)->ListScriptGroups(ctx_, channel_id);
  if (!groups) return Fail(groups.error());
  // Labels are worked out from each group's text on every read and written into the list about to
  // be returned; GetABPairs skips this step.
  for (auto& g : *groups) g.Label = hook::Classify(g.Text);
  return groups;
}

Result<std::vector<model::ABPair>> App::GetABPairs(int64_t channel_id) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto groups = (*d)->ListScriptGroups(ctx_, channel_id);
  if (!groups) return Fail(groups.error());
  return analysis::ABPairsFor(*groups);
}

Result<model::Transcript> App::GetTranscript(int64_t video_id) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto t = (*d)->GetTranscript(ctx_, video_id);
  if (!t) return Fail(t.error());
  // Two layers: the Result above carries a query failure, while the empty optional here means the
  // query worked but no transcript is stored.
  if (!*t) return Fail("video này chưa được bóc lời");
  return **t;
}

}  // namespace velmora::app
