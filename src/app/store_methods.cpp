// Bridge methods that read and change stored data: channels, videos, the
// scan log, rules, alerts, dashboards and the import of older data. Each
// answers with the connection manager's message while there is no database.
#include <set>

#include "app/app.h"
#include "app/services.h"
#include "base/strings.h"
#include "importer/importer.h"

namespace velmora::app {

namespace {

// Runs `fn` on the live database, or returns getDB's message.
template <class Fn>
auto WithDB(Result<std::shared_ptr<db::DB>> d, Fn&& fn) -> decltype(fn(**d)) {
  if (!d) return std::unexpected(d.error());
  return fn(**d);
}

}  // namespace

Result<std::vector<model::Channel>> App::GetChannels() {
  return WithDB(getDB(), [&](db::DB& d) { return d.ListChannels(ctx_); });
}

Result<void> App::SetChannelEnabled(int64_t id, bool enabled) {
  return WithDB(getDB(), [&](db::DB& d) { return d.SetChannelEnabled(ctx_, id, enabled); });
}

Result<void> App::DeleteChannel(int64_t id) {
  return WithDB(getDB(), [&](db::DB& d) { return d.DeleteChannel(ctx_, id); });
}

Result<model::VideoPage> App::GetVideos(const model::VideoFilter& filter) {
  return WithDB(getDB(), [&](db::DB& d) { return d.ListVideos(ctx_, filter); });
}

Result<std::vector<model::ScanLog>> App::GetScanLogs(int limit) {
  return WithDB(getDB(), [&](db::DB& d) { return d.ListScanLogs(ctx_, limit); });
}

Result<std::vector<model::Rule>> App::GetRules() {
  return WithDB(getDB(), [&](db::DB& d) { return d.ListRules(ctx_); });
}

Result<model::Rule> App::SaveRule(const model::Rule& rule) {
  return WithDB(getDB(), [&](db::DB& d) { return d.SaveRule(ctx_, rule); });
}

Result<void> App::DeleteRule(int64_t id) {
  return WithDB(getDB(), [&](db::DB& d) { return d.DeleteRule(ctx_, id); });
}

Result<int64_t> App::CountRuleAlerts(int64_t rule_id) {
  return WithDB(getDB(), [&](db::DB& d) { return d.CountRuleAlerts(ctx_, rule_id); });
}

Result<std::vector<model::Video>> App::DryRunRule(const model::Rule& rule) {
  return WithDB(getDB(), [&](db::DB& d) { return d.DryRunRule(ctx_, rule, 50); });
}

Result<std::vector<model::Alert>> App::GetAlerts(const model::AlertFilter& filter) {
  auto alerts = WithDB(getDB(), [&](db::DB& d) { return d.ListAlerts(ctx_, filter); });
  if (!alerts) return alerts;
  std::shared_ptr<alerts::Notifier> notifier;
  {
    std::shared_lock lock(mu_);
    if (services_) notifier = services_->notifier;
  }
  if (notifier) {
    std::set<int64_t> sending = notifier->Sending();
    for (model::Alert& a : *alerts) a.TelegramSending = sending.contains(a.ID);
  }
  return alerts;
}

Result<void> App::MarkAlertSeen(int64_t id, bool seen) {
  return WithDB(getDB(), [&](db::DB& d) { return d.MarkAlertSeen(ctx_, id, seen); });
}

Result<void> App::MarkAllAlertsSeen() {
  return WithDB(getDB(), [&](db::DB& d) { return d.MarkAllAlertsSeen(ctx_); });
}

Result<int64_t> App::CountUnseenAlerts() {
  return WithDB(getDB(), [&](db::DB& d) { return d.CountUnseenAlerts(ctx_); });
}

Result<model::Overview> App::GetOverview() {
  return WithDB(getDB(), [&](db::DB& d) { return d.Overview(ctx_); });
}

Result<model::WarRoom> App::GetWarRoom(int window_hours, int hot_limit) {
  return WithDB(getDB(), [&](db::DB& d) { return d.GetWarRoom(ctx_, window_hours, hot_limit); });
}

Result<std::vector<model::ChannelStats>> App::GetChannelStats(int days) {
  return WithDB(getDB(), [&](db::DB& d) { return d.ListChannelStats(ctx_, days); });
}

Result<model::ImportResult> App::ImportLegacy(const std::string& folder) {
  return WithDB(getDB(), [&](db::DB& d) -> Result<model::ImportResult> {
    std::string path = Trim(folder);
    if (path.empty()) return Fail("chưa chọn thư mục");
    return importer::ImportDir(ctx_, d, path);
  });
}

}  // namespace velmora::app
