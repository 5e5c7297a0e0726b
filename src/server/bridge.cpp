/*
 * Builds the JSON replies and the Vietnamese error texts that the bridge templates need. A call's
 * outcome ends up in ReplyResult or ReplyError, so a reply holds either "result" or "error". The
 * text helpers sit below that: they turn a wrong JSON kind, a library exception or a bad argument
 * position into one sentence, which the adapters then wrap in an error reply. Nothing here keeps
 * state between calls.
 */
#include "server/bridge.h"

#include <fmt/format.h>

#include "base/cause.h"

namespace velmora::server {
namespace {

constexpr std::size_t kMaxNameInMessage = 80;

// Text that is no known type name comes back unchanged, as a view of the caller's own characters,
// so the result must be used while that text is alive.
std::string_view KindOf(std::string_view nlohmann_type) {
  if (nlohmann_type == "null") return "rỗng";
  if (nlohmann_type == "object") return "đối tượng";
  if (nlohmann_type == "array") return "danh sách";
  if (nlohmann_type == "string") return "văn bản";
  if (nlohmann_type == "boolean") return "đúng/sai";
  if (nlohmann_type == "number") return "số";
  return nlohmann_type;
}

// type_name() says "number" for integers and fractions alike. Naming floats apart keeps the
// message useful: 2.5 for an integer parameter reads "cần số nguyên, nhận được số thực".
std::string_view KindOf(const nlohmann::json& v) {
  if (v.is_number_float()) {
    return "số thực";
  }
  return KindOf(std::string_view(v.type_name()));
}

}  // namespace

// The key is present even for a null value, so a void method answers {"result": null}.
nlohmann::json ReplyResult(nlohmann::json value) {
  nlohmann::json reply = nlohmann::json::object();
  reply["result"] = std::move(value);
  return reply;
}

nlohmann::json ReplyError(std::string text) {
  // The front end shows the text as the reason; never leave it blank.
  if (text.empty()) text = "lỗi không xác định";
  nlohmann::json reply = nlohmann::json::object();
  reply["error"] = std::move(text);
  return reply;
}

// For calls with the wrong shape: arguments that are not an array, or too many of them. A single
// argument that fails to decode gets ArgumentMessage instead.
nlohmann::json BadRequest(std::string_view detail) {
  return ReplyError(fmt::format("yêu cầu không hợp lệ: {}", detail));
}

namespace bridge_detail {

std::string Mismatch(std::string_view want, const nlohmann::json& v) {
  return fmt::format("cần {}, nhận được {}", want, KindOf(v));
}

// "[json.exception.type_error.302] type must be string, but is number" loses its tag, is split
// around ", but is ", and becomes "cần văn bản, nhận được số". Any other wording goes to
// ExplainCause.
std::string DescribeJsonError(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto close = text.find("] "); close != std::string_view::npos) {
      text.remove_prefix(close + 2);
    }
  }
  // The common case, from get<T>() and value(): "type must be X, but is Y".
  constexpr std::string_view kMust = "type must be ";
  constexpr std::string_view kBut = ", but is ";
  if (text.starts_with(kMust)) {
    auto but = text.find(kBut);
    if (but != std::string_view::npos) {
      auto want = text.substr(kMust.size(), but - kMust.size());
      auto got = text.substr(but + kBut.size());
      return fmt::format("cần {}, nhận được {}", KindOf(want), KindOf(got));
    }
  }
  return ExplainCause(text);
}

std::string OutOfRange() { return "số nằm ngoài phạm vi cho phép"; }

std::string TooManyArguments(std::string_view name, std::size_t want, std::size_t got) {
  return fmt::format("{} nhận tối đa {} tham số, nhận được {}", name, want, got);
}

// The index counts from 0 and the message from 1, so index 0 reads "tham số 1".
std::string ArgumentMessage(std::string_view name, std::size_t index, std::string_view detail) {
  return fmt::format("tham số {} của {} không hợp lệ: {}", index + 1, name, detail);
}

std::string UnknownMethod(std::string_view name) {
  if (name.size() > kMaxNameInMessage) {
    return fmt::format("không có hàm {}…", name.substr(0, kMaxNameInMessage));
  }
  return fmt::format("không có hàm {}", name);
}

std::string NotAnArray() { return "các tham số phải là một mảng JSON"; }

// Call this only inside a catch handler: the bare rethrow with no exception in flight ends the
// process.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "lỗi nội bộ không xác định";
  }
}

}  // namespace bridge_detail
}  // namespace velmora::server
