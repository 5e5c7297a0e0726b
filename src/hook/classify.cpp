#include "hook/classify.h"

#include <array>
#include <functional>

#include "hook/text.h"

namespace velmora::hook {
namespace {

// Only the opening counts: later words belong to the body of the video.
constexpr int kOpeningWords = 14;
// "thay vì" counts only this close to the start, in characters.
constexpr size_t kInsteadWithinChars = 40;

using Phrases = std::span<const std::string_view>;

constexpr std::array<std::string_view, 2> kSelfMock{" ngu thiệt", " ngu công nhận"};
constexpr std::array<std::string_view, 5> kRegret{"tại sao giờ", "sao mà tới giờ", "giờ mới biết", "mới biết tới",
                                                  "phải chi"};
constexpr std::array<std::string_view, 5> kAmazed{"nể", "sáng kiến", "cứu tinh", "phát hiện ra", "đúng kiểu sinh ra"};
constexpr std::array<std::string_view, 4> kCommand{"đừng", "dừng lại", "không được", "đừng có"};
constexpr std::array<std::string_view, 4> kWarning{"nhắc nhẹ", "lo thủ", "coi chừng", "cẩn thận"};
constexpr std::array<std::string_view, 5> kResult{"một lần", "chỉ cần", "là tới", "tháng sau", "chỉ mất"};
constexpr std::array<std::string_view, 6> kAskBack{"có vợ nào",       "có ai còn", "nhà bà nào",
                                                   "anh chị nào còn", "không hả",  "ủa ủa"};
constexpr std::array<std::string_view, 8> kCallOut{"mấy bà",  "các vợ", "mấy chị", "mấy anh chị",
                                                   "các bác", "mấy em", "từ nay",  "bây giờ"};

// The first `n` characters (code points) of UTF-8 text.
std::string_view FirstChars(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; pos < s.size() && count < n; ++count) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  }
  return s.substr(0, pos);
}

struct HookRule {
  std::string_view label;
  bool (*test)(std::string_view words);
};

constexpr std::array<HookRule, 10> kHookRules{{
    {"Tự nhận ngu/dại", [](std::string_view w) { return w == "ngu" || w.starts_with("ngu ") || anyOf(w, kSelfMock); }},
    {"Sao giờ mới biết (tiếc nuối)", [](std::string_view w) { return anyOf(w, kRegret); }},
    {"Cảm thán nể phát hiện", [](std::string_view w) { return anyOf(w, kAmazed); }},
    {"Ra lệnh / cấm đoán", [](std::string_view w) { return anyOf(w, kCommand); }},
    {"Cảnh báo / nhắc nhở", [](std::string_view w) { return anyOf(w, kWarning); }},
    {"Kết quả / thông số ngay", [](std::string_view w) { return anyOf(w, kResult); }},
    {"So sánh 'thay vì…'",
     [](std::string_view w) { return FirstChars(w, kInsteadWithinChars).find("thay vì") != std::string_view::npos; }},
    {"Điều kiện 'nếu mà…'", [](std::string_view w) { return w.starts_with("nếu"); }},
    {"Hỏi ngược người xem", [](std::string_view w) { return anyOf(w, kAskBack); }},
    {"Call-out tình huống/nhóm khách", [](std::string_view w) { return anyOf(w, kCallOut); }},
}};

}  // namespace

bool anyOf(std::string_view text, Phrases phrases) {
  for (std::string_view p : phrases) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

std::string Classify(std::string_view text) {
  std::string words = firstWords(Normalize(text), kOpeningWords);
  if (words.empty()) return std::string(kOtherLabel);
  for (const HookRule& rule : kHookRules) {
    if (rule.test(words)) return std::string(rule.label);
  }
  return std::string(kOtherLabel);
}

}  // namespace velmora::hook
