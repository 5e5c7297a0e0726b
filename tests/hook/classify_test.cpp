// The ten opening patterns, their order and the 14-word window.
#include "hook/classify.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::hook {
namespace {

constexpr const char* kSelf = "Tự nhận ngu/dại";
constexpr const char* kRegret = "Sao giờ mới biết (tiếc nuối)";
constexpr const char* kAmazed = "Cảm thán nể phát hiện";
constexpr const char* kCommand = "Ra lệnh / cấm đoán";
constexpr const char* kWarning = "Cảnh báo / nhắc nhở";
constexpr const char* kResult = "Kết quả / thông số ngay";
constexpr const char* kInstead = "So sánh 'thay vì…'";
constexpr const char* kIf = "Điều kiện 'nếu mà…'";
constexpr const char* kAskBack = "Hỏi ngược người xem";
constexpr const char* kCallOut = "Call-out tình huống/nhóm khách";
constexpr const char* kOther = "Khác";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ClassifyTest, LabelsInTableOrder) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"", kOther},
      {"   \t ", kOther},
      {"Hôm nay mình nấu món canh chua", kOther},
      // Rule 1: the word ngu on its own or first, or the two phrases.
      {"NGU", kSelf},
      {"Ngu thiệt chứ", kSelf},
      {"Tui ngu thiệt luôn", kSelf},
      {"công nhận tui ngu công nhận", kSelf},
      {"ngung lại", kOther},
      {"nguyên liệu đơn giản", kOther},
      // One example per label.
      {"Tại sao giờ mới biết mẹo này", kRegret},
      {"Phải nể ông này", kAmazed},
      {"Anh Tuấn nểnang ghê", kAmazed},  // inside a word
      {"Đừng bao giờ làm vậy", kCommand},
      {"Dừng lại ngay", kCommand},
      {"Cẩn thận khi dùng nồi chiên", kWarning},
      {"Chỉ cần 5 phút là xong", kResult},
      {"Thay vì mua nước rửa chén", kInstead},
      {"Nếu bạn có nồi cơm điện", kIf},
      {"Có ai còn giữ cái này không hả", kAskBack},
      {"Mấy bà ơi coi nè", kCallOut},
      // Earlier rules win.
      {"Nếu mà phải chi biết sớm", kRegret},
      {"đừng có mà cẩn thận quá", kCommand},
      {"mấy bà đừng", kCommand},
      // Only the first 14 words count.
      {"a b c d e f g h i j k l m đừng", kCommand},
      {"a b c d e f g h i j k l m n đừng", kOther},
      // "thay vì" within the first 40 characters, not bytes: 33 characters
      // (77 bytes) before it fit, 40 characters before it do not.
      {Repeat("ờờ ", 11) + "thay vì mua", kInstead},
      {Repeat("ờờờờ ", 8) + "thay vì mua", kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify(c.text), c.want) << c.text;
}

TEST(ClassifyTest, AnyOfLooksForSubstrings) {
  constexpr std::string_view phrases[] = {"mấy bà", "từ nay"};
  EXPECT_TRUE(anyOf("kể từ nay về sau", phrases));
  EXPECT_TRUE(anyOf("mấy bàn", phrases));
  EXPECT_FALSE(anyOf("mấy anh", phrases));
  EXPECT_FALSE(anyOf("mấy bà", {}));
}

}  // namespace
}  // namespace velmora::hook
