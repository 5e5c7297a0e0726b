// Bridge methods for the settings page, folders and links.
#include <filesystem>
#include <type_traits>

#include "app/app.h"
#include "app/services.h"
#include "base/path.h"
#include "base/strings.h"
#include "model/settings_fields.h"
#include "notify/telegram.h"
#include "tiktok/network.h"
#include "platform/platform.h"

namespace velmora::app {

Result<model::Settings> App::GetSettings() {
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto s = (*d)->GetSettings(ctx_);
  if (!s) return s;
  // Neither the proxy's password nor the bot token goes back to the page;
  // SaveSettings keeps the stored ones when their masks come back unchanged.
  s->YtDlpProxy = tiktok::MaskProxy(s->YtDlpProxy);
  s->TelegramToken = notify::MaskToken(s->TelegramToken);
  return s;
}

Result<std::string> App::unmaskToken(const std::string& sent) {
  if (sent.find(tiktok::kPasswordMask) == std::string::npos) return sent;
  auto d = getDB();
  if (!d) return Fail(d.error());
  auto stored = (*d)->GetSettings(ctx_);
  if (!stored) return Fail(stored.error());
  if (sent == notify::MaskToken(stored->TelegramToken)) return stored->TelegramToken;
  return Fail("Bot Token còn phần bị che (***): dán lại cả token lấy từ @BotFather");
}

Result<void> App::SaveSettings(const model::Settings& in) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  model::Settings s = in;
  const char* invalid = nullptr;
  model::ForEachSettingsField([&](const auto& f) {
    auto& v = s.*f.member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::string>) {
      if (f.trim) v = Trim(v);
    }
    if (!invalid && f.valid && !f.valid(v)) invalid = f.invalid;
  });
  if (invalid) return Fail(invalid);
  if (auto bad = tiktok::CheckProxy(s.YtDlpProxy)) return Fail(*bad);
  if (auto bad = tiktok::CheckCookiesFile(s.YtDlpCookiesFile)) return Fail(*bad);
  auto token = unmaskToken(s.TelegramToken);
  if (!token) return Fail(token.error());
  s.TelegramToken = *token;
  if (s.YtDlpProxy.find(tiktok::kPasswordMask) != std::string::npos) {
    auto stored = (*d)->GetSettings(ctx_);
    if (!stored) return Fail(stored.error());
    if (s.YtDlpProxy == tiktok::MaskProxy(stored->YtDlpProxy)) s.YtDlpProxy = stored->YtDlpProxy;
  }
  if (auto r = syncAutostart(s.Autostart); !r)
    return Fail(std::string("không ghi được ") + platform::kStartWithSystem + ": " + r.error().message);
  if (auto r = (*d)->SaveSettings(ctx_, s); !r) return r;
  if (auto sched = getSched()) (*sched)->Replan();
  return {};
}

Result<void> App::OpenDataDir(const std::string& name) {
  (void)config::EnsureDirs();
  std::string dir;
  if (name.empty()) {
    dir = config::DataDir();
  } else if (name == "NHAT_KY" || name == "SAO_LUU" || name == "CAU_HINH" || name == "XUAT_FILE") {
    dir = PathText(ToPath(config::DataDir()) / name);
  } else {
    return Fail("thư mục không hợp lệ");
  }
  return opts_.open_folder(dir);
}

Result<void> App::syncAutostart(bool on) {
  if (isDevBuild()) return {};
  std::string program = platform::ExecutablePath();
  if (program.empty()) program = platform::ExecutablePathUnresolved();
  auto r = platform::SetAutostart(on, program);
  if (!r) logError("{}: {}", platform::kStartWithSystem, r.error().message);
  return r;
}

void App::OpenURL(const std::string& url) {
  if (url.starts_with("http://") || url.starts_with("https://")) (void)opts_.open_link(url);
}

Result<std::string> App::PickDirectory(const std::string& title, const std::string& start) {
  if (!opts_.pick_directory) {
    return Fail("không có hộp chọn thư mục khi Velmora chạy không cửa sổ — hãy nhập đường dẫn thư mục");
  }
  return opts_.pick_directory(title, start);
}

}  // namespace velmora::app
