#include "base/cause.h"

#include <array>
#include <optional>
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
constexpr std::string_view kDiskFull = "ổ đĩa đã đầy";
constexpr std::string_view kReadOnly = "ổ đĩa chỉ cho phép đọc";
constexpr std::string_view kNoPermission = "không có quyền truy cập";
constexpr std::string_view kNoNetwork = "không có mạng";
constexpr std::string_view kSystemFault = "lỗi hệ thống";

struct SystemRule {
  std::errc code;
  std::string_view reason;
};

// System errors a user can act on, by their portable condition (the same
// on Linux and Windows).
constexpr std::array<SystemRule, 20> kSystem{{
    {std::errc::no_space_on_device, kDiskFull},
    {std::errc::read_only_file_system, kReadOnly},
    {std::errc::permission_denied, kNoPermission},
    {std::errc::operation_not_permitted, kNoPermission},
    {std::errc::no_such_file_or_directory, "không tìm thấy file hoặc thư mục"},
    {std::errc::file_exists, "đã có file hoặc thư mục cùng tên"},
    {std::errc::not_a_directory, "một phần của đường dẫn không phải thư mục"},
    {std::errc::is_a_directory, "đường dẫn là một thư mục, không phải file"},
    {std::errc::directory_not_empty, "thư mục không trống"},
    {std::errc::filename_too_long, "tên file hoặc đường dẫn quá dài"},
    {std::errc::too_many_files_open, "mở quá nhiều file cùng lúc"},
    {std::errc::too_many_files_open_in_system, "mở quá nhiều file cùng lúc"},
    {std::errc::io_error, "lỗi đọc ghi ổ đĩa"},
    {std::errc::device_or_resource_busy, "file hoặc thiết bị đang được dùng"},
    {std::errc::text_file_busy, "file đang được dùng"},
    {std::errc::not_enough_memory, "không đủ bộ nhớ"},
    {std::errc::address_in_use, "cổng đã có chương trình khác dùng"},
    {std::errc::connection_refused, kNoServer},
    {std::errc::network_unreachable, kNoNetwork},
    {std::errc::cross_device_link, "không chuyển được file sang ổ đĩa khác"},
}};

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

// libpq's connection messages, curl's errors, the JSON parser's, and system
// error texts that libraries embed in their own ("could not write …: No
// space left on device"), after the more precise rows.
constexpr std::array<Rule, 28> kTexts{{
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
    {"transfer closed with", kDropped},
    {"Connection reset by peer", kDropped},
    {"parse error", "sai cú pháp JSON, dữ liệu bị hỏng hoặc bị cắt ngang"},
    {"type must be", "dữ liệu JSON sai kiểu"},
    {"No space left on device", kDiskFull},
    {"Disk quota exceeded", kDiskFull},
    {"Read-only file system", kReadOnly},
    {"Permission denied", kNoPermission},
    {"Connection refused", kNoServer},
    {"Network is unreachable", kNoNetwork},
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

// The explained text, or nullopt when no rule knows the cause. A text that
// already starts with a lead-in is returned as it is.
std::optional<std::string> Known(std::string_view technical) {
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
  return std::nullopt;
}

}  // namespace

std::string ExplainCause(std::string_view technical) {
  return Known(technical).value_or(std::string(technical));
}

std::string ExplainCause(std::string_view technical, std::string_view fallback) {
  if (technical.empty()) return {};
  if (auto known = Known(technical)) return *known;
  if (technical.starts_with(std::string(fallback) + " (")) return std::string(technical);
  return Wrap(fallback, technical);
}

std::string WithCause(std::string_view sentence, std::string_view technical) {
  if (technical.empty()) return std::string(sentence);
  return Wrap(sentence, technical);
}

std::string ExplainSystemError(const std::error_code& ec) {
  // errno 0: a stream failed without telling why.
  if (!ec) return std::string(kSystemFault);
  const std::error_condition cond = ec.default_error_condition();
  std::string_view reason = kSystemFault;
  for (const SystemRule& r : kSystem) {
    if (cond == r.code) {
      reason = r.reason;
      break;
    }
  }
  return WithCause(reason, ec.message());
}

std::string ExplainErrno(int err) { return ExplainSystemError(std::error_code(err, std::generic_category())); }

std::string ExplainSystemError(int err) { return ExplainErrno(err); }

std::string ExplainJsonError(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return ExplainCause(what);
}

}  // namespace velmora
