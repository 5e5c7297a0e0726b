// The application's side of scanning: the work after each scanned channel
// (and the same for every channel by hand), scan requests and status,
// adding channels from pasted text, a quick listing of a channel that is
// not tracked, the tool check, and the Telegram resend and test that the
// notifications service carries out.
#include <chrono>
#include <set>

#include "app/app.h"
#include "app/handles.h"
#include "app/services.h"
#include "base/strings.h"
#include "notify/utf8.h"
#include "tiktok/tools.h"
#include "tiktok/ytdlp.h"

namespace velmora::app {

using namespace std::chrono_literals;

namespace {

// Splits pasted text at line breaks, commas and semicolons; trimmed,
// empty entries dropped.
std::vector<std::string> SplitEntries(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != ',' && text[i] != ';') continue;
    std::string e = notify::TrimSpace(text.substr(start, i - start));
    if (!e.empty()) out.push_back(std::move(e));
    start = i + 1;
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<scheduler::Scheduler>> App::getSched() {
  std::shared_lock lock(mu_);
  if (services_ && services_->sched) return services_->sched;
  return Fail("bộ quét chưa sẵn sàng (chưa kết nối cơ sở dữ liệu)");
}

Result<std::shared_ptr<alerts::Notifier>> App::getNotifier() {
  {
    std::shared_lock lock(mu_);
    if (services_ && services_->notifier) return services_->notifier;
  }
  auto d = getDB();
  if (!d) return Fail(d.error());
  return Fail("đang kết nối cơ sở dữ liệu, thử lại sau giây lát");
}

void App::handleScanned(const Context& ctx, const std::shared_ptr<db::DB>& d, alerts::Notifier& notifier,
                        const model::Channel& ch) {
  db::FiredAlerts fired = d->FireAlertsForChannel(ctx, ch.ID);
  if (fired.error) {
    logError("chạy luật @{}: {}", ch.Handle, fired.error->message);
    // Alerts fired before the failing step are stored; they are still
    // reported below so that none is left without a notice.
  }
  notifyFired(ctx, d, notifier, fired.ids);
}

void App::notifyFired(const Context& ctx, const std::shared_ptr<db::DB>& d, alerts::Notifier& notifier,
                      const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  auto alerts = d->GetAlerts(ctx, ids);
  if (!alerts || alerts->empty()) return;
  // Without readable settings every switch counts as off.
  model::Settings settings;
  if (auto s = d->GetSettings(ctx)) {
    settings = std::move(*s);
  } else {
    settings.HookEnabled = false;
    settings.ToastEnabled = false;
  }
  emit("alert:new", *alerts);
  if (settings.ToastEnabled) notifier.toastAlerts(*alerts);
  attachHooks(ctx, d, *alerts, settings);
  notifier.queueTelegram(ctx, *alerts, settings);
}

Result<int64_t> App::RunRulesNow() {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto notifier = getNotifier();
  if (!notifier) return Fail(notifier.error());
  auto before = (*d)->CountUnseenAlerts(ctx_);
  auto channels = (*d)->ListChannels(ctx_);
  if (!channels) return Fail(channels.error());
  // The rules run here and the answer is their count; the rest (hooks,
  // instant messages, the digest with its pauses) can take minutes and
  // goes on in the background, each channel's batch as after a scan.
  std::vector<std::vector<int64_t>> batches;
  for (const model::Channel& ch : *channels) {
    db::FiredAlerts fired = (*d)->FireAlertsForChannel(ctx_, ch.ID);
    if (fired.error) logError("chạy luật @{}: {}", ch.Handle, fired.error->message);
    if (!fired.ids.empty()) batches.push_back(std::move(fired.ids));
  }
  auto after = (*d)->CountUnseenAlerts(ctx_);
  int64_t added = (after ? *after : 0) - (before ? *before : 0);
  startBackground([this, db = *d, n = *notifier, batches = std::move(batches)] {
    for (const auto& ids : batches) notifyFired(ctx_, db, *n, ids);
    n->flushDigestReport(ctx_);
  });
  return added < 0 ? 0 : added;
}

Result<void> App::ResendTelegram(int64_t alert_id) {
  auto notifier = getNotifier();
  if (!notifier) return Fail(notifier.error());
  return (*notifier)->Resend(ctx_, alert_id);
}

Result<void> App::TestTelegram(const std::string& token, const std::string& chat_id) {
  std::string t = Trim(token);
  std::string c = Trim(chat_id);
  if (t.empty() || c.empty()) return Fail("nhập đủ Bot Token và Chat ID");
  // The form carries the masked token until the user types a new one.
  auto usable = unmaskToken(t);
  if (!usable) return Fail(usable.error());
  return alerts::SendTestMessage(ctx_, *usable, c, notify::TelegramOptions{.wait = opts_.telegram_wait});
}

Result<void> App::ScanNow(int64_t channel_id) {
  auto s = getSched();
  if (!s) return Fail(s.error());
  // Every caller is a person: the page's buttons and the tray's "Quét ngay".
  return (*s)->ScanNow(channel_id, true);
}

Result<void> App::DeepScanChannel(int64_t channel_id, int videos) {
  if (videos < 100 || videos > 20000) return Fail("số video quét sâu phải từ 100 đến 20.000");
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto ch = (*d)->GetChannel(ctx_, channel_id);
  if (!ch) {
    if (db::IsNoRows(ch.error())) return Fail("không thấy kênh");
    return Fail(ch.error());
  }
  auto s = getSched();
  if (!s) return Fail(s.error());
  return (*s)->DeepScan(channel_id, videos);
}

model::ScanStatus App::GetScanStatus() {
  auto s = getSched();
  if (!s) return {};
  return (*s)->Status();
}

Result<model::AddChannelsResult> App::AddChannels(const std::string& text) {
  model::AddChannelsResult res;
  auto d = getDB();
  if (!d) return Fail(d.error());
  std::set<std::string> handled;
  std::optional<tiktok::Tools> tools;
  auto add = [&](const std::string& handle, const std::string& name) -> Result<int64_t> {
    auto added = (*d)->AddChannel(ctx_, handle, name);
    if (!added) return Fail(added.error());
    (added->inserted ? res.Added : res.Existed).push_back(handle);
    return added->id;
  };
  for (const std::string& entry : SplitEntries(text)) {
    if (IsVideoLink(entry)) {
      if (!tools) {
        auto settings = (*d)->GetSettings(ctx_);
        if (!settings) return Fail(settings.error());
        tools = tiktok::ResolveTools(*settings);
      }
      auto info = tiktok::GetVideoInfo(ctx_, entry, *tools);
      if (!info) {
        res.Invalid.push_back(entry + " — " + info.error().message);
        continue;
      }
      if (!handled.insert(info->handle).second) continue;
      auto id = add(info->handle, info->name);
      if (!id) return Fail(id.error());
      if (!info->channel_id.empty()) {
        if (auto r = (*d)->SetChannelSecUID(ctx_, *id, info->channel_id); !r) return Fail(r.error());
      }
      continue;
    }
    auto handle = normalizeHandle(entry);
    if (!handle) {
      res.Invalid.push_back(entry);
      continue;
    }
    if (!handled.insert(*handle).second) continue;
    if (auto id = add(*handle, ""); !id) return Fail(id.error());
  }
  return res;
}

Result<model::QuickLookup> App::QuickLookup(const std::string& text, int videos) {
  auto handle = normalizeHandle(text);
  if (!handle) return Fail("không đọc được kênh — dán handle, @handle hoặc link kênh TikTok");
  if (videos < 50 || videos > 10000) return Fail("số video phải từ 50 đến 10.000");
  std::unique_lock busy(quick_mu_, std::try_to_lock);
  if (!busy.owns_lock()) return Fail("đang tra 1 kênh khác, chờ xong rồi tra tiếp");

  model::QuickLookup out;
  out.Handle = *handle;
  out.Limit = videos;
  model::Settings settings;
  if (auto d = getDB()) {
    if (auto s = (*d)->GetSettings(ctx_)) settings = std::move(*s);
    if (auto channels = (*d)->ListChannels(ctx_)) {
      for (const auto& ch : *channels) {
        if (ch.Handle != *handle) continue;
        out.Tracked = true;
        out.ChannelID = ch.ID;
        break;
      }
    }
  }

  auto started = std::chrono::steady_clock::now();
  tiktok::Tools tools = tiktok::ResolveTools(settings);
  int blocks = (videos + 49) / 50;
  Context ctx = ctx_.WithTimeout(60s + 6s * blocks);
  tiktok::ScanResult listed = tiktok::ScanChannel(ctx, *handle, "", videos, tools);
  out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (listed.error) return Fail(*listed.error);
  out.Name = listed.listing.name;
  out.Videos.reserve(listed.listing.videos.size());
  for (auto& v : listed.listing.videos) {
    model::QuickVideo q = std::move(v);
    q.Caption = FirstRunes(TrimSpace(q.Caption), 200, "…");
    out.Videos.push_back(std::move(q));
  }
  return out;
}

Result<std::vector<tiktok::ToolCheck>> App::CheckTools() {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto settings = (*d)->GetSettings(ctx_);
  if (!settings) return Fail(settings.error());
  tiktok::Tools tools = tiktok::ResolveTools(*settings);
  std::vector<tiktok::ToolCheck> rows = tiktok::Check(ctx_, tools);
  tools_ok_ = !tools.YtDlp.empty() && !tiktok::YtDlpTooOld(rows.front().Version);
  return rows;
}

void App::refreshToolsReady() {
  bool ok = false;
  if (auto d = getDB()) {
    if (auto s = (*d)->GetSettings(ctx_)) {
      std::string yt_dlp = tiktok::ResolveTools(*s).YtDlp;
      ok = !yt_dlp.empty() && !tiktok::YtDlpTooOld(tiktok::YtDlpVersion(ctx_, yt_dlp));
    }
  }
  tools_ok_ = ok;
}

}  // namespace velmora::app
