#include "base/cause.h"

#include <array>
#include <utility>

namespace velmora {
namespace {

struct Rule {
  std::string_view pattern;  // found anywhere in the technical text
  std::string_view lead_in;
};

constexpr std::string_view kStopped = "đã dừng vì chương trình tắt hoặc thao tác bị huỷ";
constexpr std::string_view kTimedOut = "quá thời gian chờ";
constexpr std::string_view kNoAnswer = "máy chủ không trả lời kịp";
constexpr std::string_view kHostUnknown = "không tìm thấy máy chủ (mất mạng hoặc sai địa chỉ)";
constexpr std::string_view kNoServer = "không kết nối được máy chủ (máy chủ chưa chạy, sai địa chỉ hoặc bị chặn)";
constexpr std::string_view kDropped = "kết nối bị ngắt giữa chừng";
constexpr std::string_view kPgDown =
    "không kết nối được PostgreSQL (máy chủ database chưa chạy hoặc sai địa chỉ, cổng)";
constexpr std::string_view kPgLost = "mất kết nối với database";

// An ended context wins over whatever else the text says: "Get …: context
// canceled" is a stop, not a network fault.
constexpr std::array<Rule, 3> kEnded{{
    {kCanceledText, kStopped},
    {"canceling statement due to user request", kStopped},
    {kDeadlineText, kTimedOut},
}};

// Server errors by SQLSTATE, the most precise code or class first.
constexpr std::array<Rule, 13> kStates{{
    {"3D000", "database chưa được tạo"},
    {"42501", "tài khoản database không đủ quyền"},
    {"57014", kStopped},
    {"57P", "máy chủ database đang tắt hoặc khởi động lại"},
    {"28", "database từ chối đăng nhập (sai tên người dùng hoặc mật khẩu)"},
    {"08", kPgLost},
    {"22", "dữ liệu có giá trị database không nhận (sai định dạng hoặc ngoài phạm vi)"},
    {"23", "dữ liệu vi phạm ràng buộc của database"},
    {"40", "database huỷ giao dịch vì xung đột, thử lại sau"},
    {"42", "database không chạy được câu lệnh (cấu trúc bảng không khớp phiên bản)"},
    {"53", "database hết tài nguyên (bộ nhớ, ổ đĩa hoặc số kết nối)"},
    {"XX", "database gặp lỗi nội bộ"},
    {"", "database báo lỗi"},
}};

// libpq's connection messages, curl's errors and the JSON parser's.
constexpr std::array<Rule, 20> kTexts{{
    {"could not translate host name", "không tìm thấy máy chủ PostgreSQL theo tên"},
    {"failed: timeout expired", "PostgreSQL không trả lời kịp khi kết nối"},
    {"connection to server at", kPgDown},
    {"connection to server on socket", kPgDown},
    {"server closed the connection unexpectedly", kPgLost},
    {"no connection to the server", kPgLost},
    {"conn closed", kPgLost},
    {"Could not resolve proxy", "không tìm thấy proxy (kiểm tra cài đặt mạng)"},
    {"Could not resolve host", kHostUnknown},
    {"Couldn't resolve host", kHostUnknown},
    {"Failed to connect", kNoServer},
    {"Couldn't connect to server", kNoServer},
    {"SSL", "lỗi kết nối bảo mật (SSL, chứng chỉ)"},
    {"Timeout was reached", kNoAnswer},
    {"timed out", kNoAnswer},
    {"Empty reply from server", kDropped},
    {"Recv failure", kDropped},
    {"Send failure", kDropped},
    {"parse error", "sai cú pháp JSON, dữ liệu bị hỏng hoặc bị cắt ngang"},
    {"type must be", "dữ liệu JSON sai kiểu"},
}};

template <size_t N>
const Rule* Find(const std::array<Rule, N>& rules, std::string_view text) {
  for (const Rule& r : rules) {
    if (text.find(r.pattern) != std::string_view::npos) return &r;
  }
  return nullptr;
}

// The five characters after "SQLSTATE ", or empty.
std::string_view StateOf(std::string_view text) {
  constexpr std::string_view kMark = "(SQLSTATE ";
  size_t at = text.rfind(kMark);
  if (at == std::string_view::npos || at + kMark.size() + 5 > text.size()) return {};
  return text.substr(at + kMark.size(), 5);
}

template <size_t N>
bool StartsWithLeadIn(const std::array<Rule, N>& rules, std::string_view text) {
  for (const Rule& r : rules) {
    if (text.starts_with(std::string(r.lead_in) + " (")) return true;
  }
  return false;
}

std::string Wrap(std::string_view lead_in, std::string_view technical) {
  std::string out(lead_in);
  out += " (";
  out += technical;
  out += ')';
  return out;
}

}  // namespace

std::string ExplainCause(std::string_view technical) {
  if (StartsWithLeadIn(kEnded, technical) || StartsWithLeadIn(kStates, technical) ||
      StartsWithLeadIn(kTexts, technical)) {
    return std::string(technical);
  }
  if (const Rule* r = Find(kEnded, technical)) return Wrap(r->lead_in, technical);
  if (std::string_view state = StateOf(technical); !state.empty()) {
    for (const Rule& r : kStates) {
      if (state.starts_with(r.pattern)) return Wrap(r.lead_in, technical);
    }
  }
  if (const Rule* r = Find(kTexts, technical)) return Wrap(r->lead_in, technical);
  return std::string(technical);
}

std::string ExplainJsonError(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return ExplainCause(what);
}

}  // namespace velmora

namespace velmora {
namespace {

std::string_view SystemLeadIn(const std::error_condition& c) {
  if (c == std::errc::no_space_on_device) return "ổ đĩa đã đầy";
  if (c == std::errc::read_only_file_system) return "ổ đĩa chỉ cho đọc, không ghi được";
  if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) {
    return "không đủ quyền truy cập";
  }
  if (c == std::errc::no_such_file_or_directory) return "không tìm thấy file hoặc thư mục";
  if (c == std::errc::file_too_large) return "file quá lớn";
  if (c == std::errc::io_error) return "lỗi đọc ghi ổ đĩa";
  if (c == std::errc::too_many_files_open || c == std::errc::too_many_files_open_in_system) {
    return "mở quá nhiều file cùng lúc";
  }
  return "lỗi hệ thống";
}

}  // namespace

std::string ExplainSystemError(const std::error_code& ec) {
  std::string out(SystemLeadIn(ec.default_error_condition()));
  out += " (";
  out += ec.message();
  out += ')';
  return out;
}

std::string ExplainSystemError(int err) { return ExplainSystemError(std::error_code(err, std::generic_category())); }

}  // namespace velmora
