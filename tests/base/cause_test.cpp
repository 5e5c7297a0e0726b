// Technical causes explained for a user, and the context's own errors.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "base/cause.h"
#include "base/context.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStop = "đã dừng vì chương trình tắt hoặc thao tác bị huỷ";
constexpr const char* kPgDown = "không kết nối được PostgreSQL (máy chủ database chưa chạy hoặc sai địa chỉ, cổng)";

std::string Lead(const std::string& lead_in, const std::string& technical) {
  return lead_in + " (" + technical + ")";
}

TEST(CauseTest, ExplainsEachKnownCauseAndKeepsTheRest) {
  struct Case {
    std::string technical;
    std::string lead_in;  // empty: passes unchanged
  };
  const Case cases[] = {
      // An ended context: a stop is never a time-out, whatever surrounds it.
      {"context canceled", kStop},
      {"Get \"http://127.0.0.1:9/x\": context canceled", kStop},
      {"context deadline exceeded", "quá thời gian chờ"},
      {"Post \"https://api.telegram.org/bot…/sendMessage\": context deadline exceeded", "quá thời gian chờ"},
      {"ERROR: canceling statement due to user request (SQLSTATE 57014)", kStop},
      // PostgreSQL server errors by code, then by class.
      {"FATAL: database \"velmora\" does not exist (SQLSTATE 3D000)", "database chưa được tạo"},
      {"ERROR: permission denied to create database (SQLSTATE 42501)", "tài khoản database không đủ quyền"},
      {"FATAL: password authentication failed for user \"velmora\" (SQLSTATE 28P01)",
       "database từ chối đăng nhập (sai tên người dùng hoặc mật khẩu)"},
      {"ERROR: timestamp out of range (SQLSTATE 22008)",
       "dữ liệu có giá trị database không nhận (sai định dạng hoặc ngoài phạm vi)"},
      {"ERROR: division by zero (SQLSTATE 22012)",
       "dữ liệu có giá trị database không nhận (sai định dạng hoặc ngoài phạm vi)"},
      {"ERROR: duplicate key value violates unique constraint \"channels_handle_key\" (SQLSTATE 23505)",
       "dữ liệu vi phạm ràng buộc của database"},
      {"ERROR: could not serialize access (SQLSTATE 40001)", "database huỷ giao dịch vì xung đột, thử lại sau"},
      {"ERROR: relation \"videos\" does not exist (SQLSTATE 42P01)",
       "database không chạy được câu lệnh (cấu trúc bảng không khớp phiên bản)"},
      {"FATAL: sorry, too many clients already (SQLSTATE 53300)",
       "database hết tài nguyên (bộ nhớ, ổ đĩa hoặc số kết nối)"},
      {"FATAL: terminating connection due to administrator command (SQLSTATE 57P01)",
       "máy chủ database đang tắt hoặc khởi động lại"},
      {"ERROR: something new (SQLSTATE P0001)", "database báo lỗi"},
      // libpq's own connection messages (no code).
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on "
       "that host and accepting TCP/IP connections?",
       kPgDown},
      {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory", kPgDown},
      {"connection to server at \"10.0.0.1\", port 5432 failed: timeout expired",
       "PostgreSQL không trả lời kịp khi kết nối"},
      {"could not translate host name \"db.invalid\" to address: Name or service not known",
       "không tìm thấy máy chủ PostgreSQL theo tên"},
      {"server closed the connection unexpectedly", "mất kết nối với database"},
      {"conn closed", "mất kết nối với database"},
      // curl.
      {"Get \"https://github.com/x\": Could not resolve host: github.com",
       "không tìm thấy máy chủ (mất mạng hoặc sai địa chỉ)"},
      {"Post \"http://127.0.0.1:1/bot/sendMessage\": Failed to connect to 127.0.0.1 port 1 after 0 ms: "
       "Connection refused",
       "không kết nối được máy chủ (máy chủ chưa chạy, sai địa chỉ hoặc bị chặn)"},
      {"Get \"https://x\": SSL certificate problem: unable to get local issuer certificate",
       "lỗi kết nối bảo mật (SSL, chứng chỉ)"},
      {"Get \"https://x\": Operation timed out after 5000 milliseconds with 0 bytes received",
       "máy chủ không trả lời kịp"},
      {"Get \"https://x\": Empty reply from server", "kết nối bị ngắt giữa chừng"},
      // JSON parser.
      {"parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'x'",
       "sai cú pháp JSON, dữ liệu bị hỏng hoặc bị cắt ngang"},
      {"type must be string, but is number", "dữ liệu JSON sai kiểu"},
      // Texts of our own, and anything unknown, pass unchanged.
      {"chưa cấu hình Telegram", ""},
      {"exit status 1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string want = c.lead_in.empty() ? c.technical : Lead(c.lead_in, c.technical);
    EXPECT_EQ(ExplainCause(c.technical), want) << c.technical;
    // Explaining twice changes nothing: wrapped messages may pass through
    // more than one layer.
    EXPECT_EQ(ExplainCause(want), want) << c.technical;
  }
}

// Texts from libraries and the system that reached users in English: each
// now begins with a Vietnamese sentence, the original text after it in
// parentheses.
TEST(CauseTest, TechnicalTextsAlwaysGetAVietnameseSentenceFirst) {
  struct Case {
    std::string technical;
    std::string fallback;
    std::string want;
  };
  const std::string fault = "lỗi khi trao đổi với database";
  const Case cases[] = {
      // curl texts without a rule of their own, after the request line.
      {"Post \"http://127.0.0.1:1/bot/sendMessage\": transfer closed with 12 bytes remaining to read",
       "lỗi mạng khi gửi yêu cầu",
       "kết nối bị ngắt giữa chừng (Post \"http://127.0.0.1:1/bot/sendMessage\": transfer closed with 12 bytes "
       "remaining to read)"},
      {"Get \"https://x\": Unsupported proxy syntax in 'a b'", "lỗi mạng khi gửi yêu cầu",
       "lỗi mạng khi gửi yêu cầu (Get \"https://x\": Unsupported proxy syntax in 'a b')"},
      // libpq texts no rule knows.
      {"SSL SYSCALL error: EOF detected", fault, "lỗi kết nối bảo mật (SSL, chứng chỉ) (SSL SYSCALL error: EOF detected)"},
      {"another command is already in progress", fault, fault + " (another command is already in progress)"},
      {"statement skipped: an earlier statement of the batch failed", fault,
       fault + " (statement skipped: an earlier statement of the batch failed)"},
      // System texts a library embedded in its own.
      {"could not write to file \"base/1/2\": No space left on device", fault,
       "ổ đĩa đã đầy (could not write to file \"base/1/2\": No space left on device)"},
      {"could not open file \"x\": Read-only file system", fault,
       "ổ đĩa chỉ cho phép đọc (could not open file \"x\": Read-only file system)"},
      // Known causes keep their own sentence; texts already explained pass.
      {"conn closed", fault, "mất kết nối với database (conn closed)"},
      {fault + " (batch ended early)", fault, fault + " (batch ended early)"},
      {"quá thời gian chờ (context deadline exceeded)", fault, "quá thời gian chờ (context deadline exceeded)"},
      {"", fault, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExplainCause(c.technical, c.fallback), c.want) << c.technical;
    EXPECT_EQ(ExplainCause(c.want, c.fallback), c.want) << "twice: " << c.technical;
  }
}

TEST(CauseTest, SystemErrorsReadAsAVietnameseReasonWithTheSystemTextAfter) {
  struct Case {
    std::errc code;
    std::string reason;
  };
  const Case cases[] = {
      {std::errc::read_only_file_system, "ổ đĩa chỉ cho phép đọc"},
      {std::errc::no_space_on_device, "ổ đĩa đã đầy"},
      {std::errc::permission_denied, "không có quyền truy cập"},
      {std::errc::no_such_file_or_directory, "không tìm thấy file hoặc thư mục"},
      {std::errc::directory_not_empty, "thư mục không trống"},
      {std::errc::is_a_directory, "đường dẫn là một thư mục, không phải file"},
      {std::errc::address_in_use, "cổng đã có chương trình khác dùng"},
      // Without a reason of its own: a general sentence, still first.
      {std::errc::protocol_error, "lỗi hệ thống"},
  };
  for (const auto& c : cases) {
    const std::error_code ec = std::make_error_code(c.code);
    EXPECT_EQ(ExplainSystemError(ec), Lead(c.reason, ec.message())) << ec.message();
    EXPECT_EQ(ExplainErrno(ec.value()), Lead(c.reason, ec.message())) << ec.message();
  }
  EXPECT_EQ(ExplainSystemError(std::make_error_code(std::errc::read_only_file_system)),
            "ổ đĩa chỉ cho phép đọc (Read-only file system)");
  // A stream that failed without an errno.
  EXPECT_EQ(ExplainErrno(0), "lỗi hệ thống");
}

TEST(CauseTest, JsonErrorsLoseTheLibraryPrefix) {
  EXPECT_EQ(ExplainJsonError("[json.exception.parse_error.101] parse error at line 1, column 2: syntax error"),
            "sai cú pháp JSON, dữ liệu bị hỏng hoặc bị cắt ngang (parse error at line 1, column 2: syntax error)");
  EXPECT_EQ(ExplainJsonError("[json.exception.type_error.302] trường \"x\" phải là số nguyên, không phải \"a\""),
            "trường \"x\" phải là số nguyên, không phải \"a\"");
}

TEST(CauseTest, AStoppedContextReadsAsAStopAndAnExpiredOneAsATimeOut) {
  auto [stopped, cancel] = Context().WithCancel();
  cancel();
  EXPECT_EQ(EndReason(stopped), kCanceledText);
  EXPECT_EQ(stopped.Err().message, Lead(kStop, "context canceled"));

  Context expired = Context().WithTimeout(0s);
  EXPECT_EQ(EndReason(expired), kDeadlineText);
  EXPECT_EQ(expired.Err().message, "quá thời gian chờ (context deadline exceeded)");

  // A stop during a time limit is still a stop.
  auto [both, stop] = Context().WithTimeout(0s).WithCancel();
  stop();
  EXPECT_EQ(both.Err().message, Lead(kStop, "context canceled"));
}

}  // namespace
}  // namespace velmora
