// Turning a failed tool run into one short Vietnamese sentence.
#include <array>

#include <utf8proc.h>

#include "base/strings.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

// Standard-error bytes kept by shortErr.
constexpr size_t kStderrTail = 300;

// Both name-resolution failures (curl's on Linux and macOS, Windows'
// getaddrinfo) mean the machine is offline, typically just after waking.
constexpr std::string_view kOffline =
    "mất mạng: không phân giải được tiktok.com (máy vừa thức dậy hoặc rớt mạng)";
constexpr std::string_view kPrivate = "kênh ở chế độ riêng tư";

// Order matters: a 403 page also reads "Unable to download webpage", and the
// more precise row must win. The last row catches a yt-dlp too old for the
// options we pass (Debian 12 ships one without --impersonate): its usage
// text would otherwise reach the user in English.
constexpr std::array<ErrorHint, 12> kHints{{
    {"Could not resolve host", kOffline},
    {"getaddrinfo failed", kOffline},
    {"Unable to extract secondary user ID",
     "không lấy được secUid: kênh tắt nhúng hoặc đổi tên — vào Kênh → Thêm kênh, dán link 1 video "
     "của kênh này để velmora lấy mã kênh"},
    {"does not have any videos", "kênh chưa đăng video nào"},
    {"private", kPrivate},
    {"10222", kPrivate},
    {"challenge", "TikTok chặn tạm thời (challenge) — chờ lượt sau"},
    {"HTTP Error 403", "TikTok từ chối (403) — chờ lượt sau"},
    {"Unable to download webpage", "không tải được trang (mạng hoặc TikTok chặn)"},
    {"Impersonate target", "thiếu curl_cffi cho --impersonate (pip install curl_cffi)"},
    {"not found", "không tìm thấy kênh (sai handle?)"},
    {"no such option", "yt-dlp quá cũ, không hiểu tùy chọn cần dùng — cập nhật: pip install -U yt-dlp curl_cffi"},
}};

}  // namespace

Error MissingTool(std::string_view what) {
  return Error(ErrMissingTool.message + ": " + std::string(what));
}

bool IsMissingTool(const Error& e) { return e.message.starts_with(ErrMissingTool.message); }

std::span<const ErrorHint> errorHints() { return kHints; }

std::string_view TailBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  std::string_view tail = s.substr(s.size() - n);
  // Skip continuation bytes (10xxxxxx) left over from a cut character.
  size_t skip = 0;
  while (skip < tail.size() && skip < 3 && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80) ++skip;
  return tail.substr(skip);
}

std::string shortErr(const std::optional<Error>& err, std::string_view stderr_text) {
  std::string text = Trim(stderr_text);
  if (text.size() > kStderrTail) text = "…" + std::string(TailBytes(text, kStderrTail));
  text = RepairUTF8(text);
  if (!err) return text;
  if (text.empty()) return err->message;
  return err->message + ": " + text;
}

Error classify(const Error& err, std::string_view stderr_text) {
  for (const ErrorHint& hint : kHints) {
    if (stderr_text.find(hint.pattern) != std::string_view::npos) return Error(std::string(hint.message));
  }
  return Error(shortErr(err, stderr_text));
}

Error classifyYtDlp(const Tools& tools, const Error& err, std::string_view stderr_text) {
  Error e = classify(err, stderr_text);
  if (!Trim(tools.Proxy).empty()) return e;
  for (std::string_view wall : {"HTTP Error 403", "challenge"}) {
    if (stderr_text.find(wall) != std::string_view::npos) {
      e.message += " — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ";
      break;
    }
  }
  return e;
}

Error jsonError(const std::string& decoder_message, const std::optional<Error>& run_error,
                std::string_view stderr_text) {
  return Error("yt-dlp trả JSON không đọc được: " + RepairUTF8(decoder_message) + "; " +
               shortErr(run_error, stderr_text));
}

std::optional<Error> CheckVideoUrl(const std::string& url) {
  if (url.empty() || url.front() == '-') return Error("đường dẫn video không hợp lệ: " + url);
  return std::nullopt;
}

}  // namespace velmora::tiktok
