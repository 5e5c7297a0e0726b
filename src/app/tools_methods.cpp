// The tool bridge: the catalogue on disk, installation in the background
// with its progress events, cancellation, and yt-dlp's own updater.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "base/path.h"
#include "tiktok/ytdlp.h"
#include "tools/tools.h"

namespace velmora::app {

namespace {

// A yt-dlp that the system's package manager installed (the distribution's
// own package under /usr) is updated by that manager: its -U refuses, and
// overwriting a packaged file would fight the next package upgrade.
bool SystemPackaged(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  std::error_code ec;
  std::string real = PathText(std::filesystem::canonical(ToPath(path), ec));
  if (ec) real = path;
  return real.starts_with("/usr/") && !real.starts_with("/usr/local/");
#endif
}

// What yt-dlp -U prints when it is not its own to update.
bool RefusesUpdate(std::string_view out) {
  for (std::string_view hint : {"Use that to update", "package manager", "installed yt-dlp with pip",
                                "You cannot update"}) {
    if (out.find(hint) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<model::ToolStatus> App::GetToolItems() { return tools::Check(config::ToolsDir(), tools::Catalogue()); }

Result<void> App::InstallTools(const std::vector<std::string>& names) {
  bool expected = false;
  if (!tools_busy_.compare_exchange_strong(expected, true)) return Fail("đang tải công cụ, chờ xong đã");

  std::vector<model::ToolItem> chosen;
  for (const model::ToolStatus& st : tools::Check(config::ToolsDir(), tools::Catalogue())) {
    bool named = std::ranges::find(names, st.Item.Name) != names.end();
    if (names.empty() ? !st.Present : named) chosen.push_back(st.Item);
  }
  auto [ctx, cancel] = ctx_.WithCancel();
  {
    std::lock_guard lock(tools_cancel_mu_);
    tools_cancel_ = cancel;
  }
  startBackground([this, ctx, cancel, chosen = std::move(chosen)] {
    std::string first;
    for (const model::ToolItem& item : chosen) {
      logInfo("tải công cụ {} {} ({} MB) từ {}", item.Name, item.Version, item.Size / 1048576, item.URL);
      auto r = tools::Install(
          ctx, nullptr, config::ToolsDir(),
          [this](const model::ToolProgress& p) { emit("tools:progress", p); }, item);
      if (!r) {
        logError("tải {}: {}", item.Name, r.error().message);
        emit("tools:progress", model::ToolProgress{.Name = item.Name, .Phase = "error", .Error = r.error().message});
        if (first.empty()) first = r.error().message;
      } else {
        logInfo("đã tải {} {}", item.Name, item.Version);
      }
    }
    refreshToolsReady();
    emit("tools:done", first);
    cancel();
    tools_busy_ = false;
  });
  return {};
}

void App::CancelInstallTools() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(tools_cancel_mu_);
    cancel = tools_cancel_;
  }
  if (cancel) cancel();
}

Result<std::string> App::UpdateYtDlp() {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto settings = (*d)->GetSettings(ctx_);
  if (!settings) return Fail(settings.error());
  std::string yt_dlp = tiktok::ResolveTools(*settings).YtDlp;
  if (yt_dlp.empty()) return Fail("chưa có yt-dlp — tải ở mục Công cụ");
  if (SystemPackaged(yt_dlp)) {
    return Fail(fmt::format("yt-dlp ở {} là gói của hệ thống, không tự cập nhật được — tải bản mới ở mục Công cụ "
                            "(bản tải về được dùng thay cho bản hệ thống)",
                            yt_dlp));
  }
  tiktok::ToolOutput out = tiktok::RunTool(ctx_, yt_dlp, {"-U"});
  if (out.error) {
    if (RefusesUpdate(out.text)) {
      return Fail(fmt::format("yt-dlp ở {} không tự cập nhật được (cài bằng pip hoặc trình quản lý gói) — tải bản mới "
                              "ở mục Công cụ: {}",
                              yt_dlp, out.text));
    }
    // The run's error is already worded for a user ("yt-dlp báo lỗi (exit
    // status 1)", a time-out); yt-dlp's own English output follows it.
    std::string why = out.text.empty() ? out.error->message : out.error->message + ": " + out.text;
    return Fail("không cập nhật được yt-dlp — " + why);
  }
  refreshToolsReady();
  return out.text;
}

}  // namespace velmora::app
