// Hooks on the application: extraction for the alerts of a scan (so that
// the messages sent right after carry them), the user's request, the hook
// list and statistics, and the export to Markdown or CSV.
#include <filesystem>

#include "app/app.h"
#include "app/services.h"
#include "base/path.h"
#include "config/config.h"
#include "hook/export.h"
#include "tiktok/tools.h"

namespace velmora::app {

std::shared_ptr<hook::Worker> App::getHookWorker() {
  std::shared_lock lock(mu_);
  return services_ ? services_->hooks : nullptr;
}

void App::attachHooks(const Context& ctx, const std::shared_ptr<db::DB>& d, std::vector<model::Alert>& alerts,
                      const model::Settings& settings) {
  if (!settings.HookEnabled) return;
  tiktok::Tools tools = tiktok::ResolveTools(settings);
  bool queued = false;
  for (model::Alert& alert : alerts) {
    model::Video& v = alert.Video;
    if (v.HookStatus == "ok" || v.HookStatus == "music") continue;
    hook::Result r = extract_(ctx, v.URL, settings.HookSeconds, tools);
    if (ctx.Done()) return;
    if (r.Status == "ok" || r.Status == "music") {
      if (auto s = d->SetHookResult(ctx, v.ID, r.Status, r.Text, r.Source, r.Label); !s)
        logError("lưu hook @{} {}: {}", v.ChannelHandle, v.TikTokID, s.error().message);
      v.HookStatus = r.Status;
      v.HookText = r.Text;
      v.HookSource = r.Source;
      v.HookLabel = r.Label;
      emit("hook:updated", v);
      continue;
    }
    logError("bóc hook @{} {}: {}", v.ChannelHandle, v.TikTokID, r.Error);
    if (d->EnqueueHook(ctx, v.ID, false)) queued = true;
  }
  if (queued) {
    if (auto w = getHookWorker()) w->Wake();
  }
}

Result<void> App::RequestHook(int64_t video_id) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  if (auto r = (*d)->EnqueueHook(ctx_, video_id, true); !r) return r;
  if (auto w = getHookWorker()) w->Wake();
  return {};
}

Result<std::vector<model::Video>> App::GetHooks(const model::HookFilter& filter) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  return (*d)->ListHooks(ctx_, filter);
}

Result<std::vector<model::HookStat>> App::GetHookStats() {
  auto d = getDB();
  if (!d) return Fail(d.error());
  return (*d)->HookStats(ctx_);
}

Result<std::string> App::chooseExportPath(const SaveDialog& proposed) {
  SaveDialog dialog = proposed;
  dialog.folder = config::ExportDir();
  if (opts_.save_file) {
    dialog.name = hook::UnusedFileName(dialog.folder, dialog.name);
    return opts_.save_file(dialog);
  }
  // Without a window there is no dialog: the file goes to the export
  // folder under the name the dialog would have offered, taken at once so
  // that an export running at the same moment gets another.
  std::error_code ec;
  std::filesystem::create_directories(ToPath(dialog.folder), ec);
  return hook::CreateUnusedFile(dialog.folder, dialog.name);
}

void App::abandonExportPath(const std::string& path) {
  if (opts_.save_file || path.empty()) return;
  std::error_code ec;
  const std::filesystem::path file = ToPath(path);
  if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec) {
    std::filesystem::remove(file, ec);
  }
}

Result<std::string> App::ExportHooks(const std::string& format, const model::HookFilter& filter) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  model::HookFilter f = filter;
  f.Limit = 5000;
  auto videos = (*d)->ListHooks(ctx_, f);
  if (!videos) return Fail(videos.error());

  std::string ext = hook::ExportExtension(format);
  std::string name = hook::ExportFileName(format, std::chrono::system_clock::now());
  SaveDialog dialog;
  dialog.title = "Lưu danh sách hook";
  dialog.name = name;
  dialog.filter_name = ext == "md" ? "Markdown (*.md)" : "CSV (*.csv)";
  dialog.filter_pattern = ext == "md" ? "*.md" : "*.csv";
  auto path = chooseExportPath(dialog);
  if (!path || path->empty()) return path;
  if (auto w = hook::WriteFileAtomic(*path, hook::ExportText(format, *videos)); !w) {
    abandonExportPath(*path);
    return Fail(w.error());
  }
  return path;
}

}  // namespace velmora::app
