// The alert texts of Telegram.
#include "notify/format.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "notify/display_zone.h"
#include "notify/utf8.h"

namespace velmora::notify {
namespace {

constexpr size_t kCaptionChars = 160;
// From a million views on, the 24-hour gain is a lower bound (the store
// subtracts a rounding allowance), so the text says "at least".
constexpr int64_t kRoundedViews = 1'000'000;

std::string CaptionLine(std::string_view caption) {
  std::string trimmed = TrimSpace(caption);
  if (trimmed.empty()) return {};
  trimmed = FirstRunes(trimmed, kCaptionChars, "…");
  return "📝 " + esc(trimmed) + "\n";
}

// A web address: "http://" or "https://" (any case) and something after
// it, with no white space or control character anywhere.
bool WebLink(std::string_view url) {
  if (!IsWebLink(url)) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

std::string HookLine(const model::Video& v) {
  if (v.HookStatus == "ok") {
    std::string label;
    if (!v.HookLabel.empty() && v.HookLabel != "Khác") label = " [" + esc(v.HookLabel) + "]";
    return "🎣 Hook: \"" + esc(TidyHook(v.HookText)) + "\"" + label + "\n";
  }
  if (v.HookStatus == "music") return "🎣 Hook: (video không có lời)\n";
  return {};
}

}  // namespace

std::string AlertBody(int64_t gain, int gain_hours, const model::Alert& a) {
  const model::Video& v = a.Video;
  std::string out;
  if (gain > 0 && gain_hours > 0) {
    out += fmt::format("🚀 {}{} view trong {} giờ qua\n", a.Views < kRoundedViews ? "+" : "ít nhất +",
                       FmtInt(gain), gain_hours);
  }
  out += HookLine(v);
  out += fmt::format("👁 {} view · 💬 {} · ↗ {} · 🔖 {}\n", FmtInt(a.Views), FmtCompact(v.Comments),
                     FmtCompact(v.Shares), FmtCompact(v.Saves));
  out += fmt::format("⏱ Đăng {} trước ({}) · ⏳ {}s\n", AgeText(a.AgeHours), DisplayTime(v.PostedAt), v.Duration);
  out += fmt::format("📏 Luật: {} ({})\n", esc(a.RuleName), esc(a.RuleDesc));
  out += CaptionLine(v.Caption);
  // The address is text like any other: a "&" or "<" in it would break the
  // message or open a tag. Telegram decodes the entities and makes the
  // address a link. Anything but a web address gets no line at all.
  if (WebLink(v.URL)) {
    out += "🔗 " + esc(v.URL);
  } else if (out.ends_with('\n')) {
    out.pop_back();
  }
  return out;
}

std::string FormatAlert(const model::Alert& a) {
  std::string header = a.FireCount <= 1 ? std::string("🔥 <b>TRENDING</b>")
                                        : fmt::format("🔥🔥 <b>TRENDING ×{}</b>", a.FireCount);
  return fmt::format("{} — @{}\n{}", header, esc(a.Video.ChannelHandle), AlertBody(a.ViewGain, a.ViewGainHours, a));
}

std::string FormatInstant(int64_t gain24, const model::Alert& a) {
  return fmt::format("⚡ <b>NỔ MẠNH +{} view/24h</b> — @{} (báo ngay, vẫn có trong bảng xếp hạng)\n{}",
                     FmtInt(gain24), esc(a.Video.ChannelHandle), AlertBody(gain24, 24, a));
}

std::string DigestHeader(int shown, int total, std::chrono::system_clock::time_point scan_time) {
  std::string out = fmt::format("📊 <b>TOP {} TRENDING</b> — lượt quét {} · {} video trúng luật", shown,
                                DisplayTime(scan_time), total);
  if (shown < total) {
    out += fmt::format("\n… chỉ gửi {} video đầu, còn {} video nữa — xem trang Cảnh báo trong app.", shown,
                       total - shown);
  }
  return out;
}

std::string FormatDigestEntry(int position, const DigestEntry& e) {
  std::string tag = e.Alert.FireCount <= 1 ? std::string("MỚI") : fmt::format("×{}", e.Alert.FireCount);
  if (e.Instant) tag += " ⚡";
  return fmt::format("<b>{}.</b> @{} · {}\n{}", position, esc(e.Alert.Video.ChannelHandle), tag,
                     AlertBody(e.Gain24, 24, e.Alert));
}

void SortDigest(std::vector<DigestEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DigestEntry& x, const DigestEntry& y) {
    if (x.Gain24 != y.Gain24) return x.Gain24 > y.Gain24;
    if (x.Alert.Views != y.Alert.Views) return x.Alert.Views > y.Alert.Views;
    return x.Alert.ID < y.Alert.ID;
  });
}

std::vector<std::string> BuildMessages(const std::vector<model::Alert>& alerts) {
  std::vector<std::string> messages;
  std::string current;
  for (const auto& a : alerts) {
    std::string text = FormatAlert(a);
    if (!current.empty() && current.size() + 2 + text.size() > kMessagePackBytes) {
      messages.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current += "\n\n";
    current += text;
  }
  if (!current.empty()) messages.push_back(std::move(current));
  return messages;
}

}  // namespace velmora::notify
