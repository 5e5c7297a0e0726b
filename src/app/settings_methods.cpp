// Bridge methods for the settings page, folders and links.
#include <filesystem>

#include "app/app.h"
#include "app/services.h"
#include "base/strings.h"
#include "platform/platform.h"

namespace velmora::app {

Result<model::Settings> App::GetSettings() {
  auto d = getDB();
  if (!d) return Fail(d.error());
  return (*d)->GetSettings(ctx_);
}

Result<void> App::SaveSettings(const model::Settings& in) {
  auto d = getDB();
  if (!d) return Fail(d.error());
  model::Settings s = in;
  if (s.ScanIntervalMin < 5) return Fail("chu kỳ quét tối thiểu 5 phút");
  s.ReportAt = Trim(s.ReportAt);
  if (!s.ReportAt.empty() && !model::ParseClock(s.ReportAt).ok)
    return Fail("giờ gửi báo cáo phải dạng GIỜ:PHÚT, vd 22:00 (để trống = quét theo chu kỳ phút)");
  s.TelegramAdminChatID = Trim(s.TelegramAdminChatID);
  if (s.VideosPerScan != 0 && (s.VideosPerScan < 10 || s.VideosPerScan > 20000))
    return Fail("số video mỗi lần quét: 0 = toàn kênh, hoặc từ 10 đến 20.000");
  if (s.HookSeconds < 1 || s.HookSeconds > 15) return Fail("độ dài hook phải từ 1 đến 15 giây");
  if (s.DigestTopN < 1 || s.DigestTopN > 50) return Fail("bảng xếp hạng Telegram: top N phải từ 1 đến 50");
  if (s.InstantGain < 0) return Fail("ngưỡng báo ngay phải ≥ 0 (0 = tắt)");
  if (auto r = syncAutostart(s.Autostart); !r)
    return Fail("không ghi được khởi động cùng Windows: " + r.error().message);
  s.TelegramToken = Trim(s.TelegramToken);
  s.TelegramChatID = Trim(s.TelegramChatID);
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
    dir = (std::filesystem::path(config::DataDir()) / name).string();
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
  if (!r) logError("khởi động cùng Windows: {}", r.error().message);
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
