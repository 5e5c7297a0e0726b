#include "notify/telegram.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "notify/http_client.h"
#include "notify/telegram_internal.h"
#include "notify/utf8.h"

namespace velmora::notify {
namespace {

constexpr std::string_view kNotConfigured = "chưa cấu hình Bot Token / Chat ID";
constexpr std::string_view kBadToken =
    "Bot Token không hợp lệ: chỉ được gồm chữ cái, chữ số và các dấu : _ - . ~";
constexpr std::string_view kNotJSON = "phản hồi không phải JSON";
constexpr std::string_view kTokenMask = "<mã-bot>";
constexpr int kAttempts = 3;
// A "retry_after" beyond a day is not a wait anyone means; capping it keeps
// the arithmetic of durations in range.
constexpr int64_t kMaxRetryAfter = 24 * 3600;

// The base address without a trailing "/", or an error when the override
// is not an HTTP address.
Result<std::string> APIBase(const TelegramOptions& opts) {
  std::string base = opts.api_base;
  if (base.empty()) {
    const char* env = std::getenv(std::string(kTelegramAPIEnv).c_str());
    base = env && *env ? TrimSpace(env) : std::string(kTelegramAPI);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return Fail(fmt::format("địa chỉ Bot API không hợp lệ ({}): phải bắt đầu bằng http:// hoặc https://",
                            kTelegramAPIEnv));
  }
  return base;
}

}  // namespace

tgResp decodeReply(std::string_view body) {
  tgResp r;
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return r;
  r.json = true;
  if (auto it = j.find("ok"); it != j.end() && it->is_boolean()) r.ok = it->get<bool>();
  if (auto it = j.find("description"); it != j.end() && it->is_string()) r.description = it->get<std::string>();
  if (auto it = j.find("parameters"); it != j.end() && it->is_object()) {
    if (auto ra = it->find("retry_after"); ra != it->end() && ra->is_number_integer()) {
      r.retry_after = ra->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(ra->get<uint64_t>(), INT64_MAX))
                                               : ra->get<int64_t>();
    }
  }
  return r;
}

std::string FormatWait(std::chrono::seconds d) {
  int64_t s = d.count();
  int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, sec);
  if (m > 0) return fmt::format("{}m{}s", m, sec);
  return fmt::format("{}s", sec);
}

bool TokenUsable(std::string_view token) {
  if (token.empty()) return false;
  return std::all_of(token.begin(), token.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '-' || c == '.' || c == '~';
  });
}

std::string MaskToken(std::string_view token) {
  if (token.empty()) return {};
  size_t colon = token.find(':');
  std::string out = colon == std::string_view::npos ? std::string() : std::string(token.substr(0, colon + 1));
  return out + "***";
}

Telegram NewTelegram(std::string_view token, std::string_view chat_id, TelegramOptions opts) {
  Telegram t;
  t.token_ = TrimSpace(token);
  t.chat_id_ = TrimSpace(chat_id);
  t.opts_ = std::move(opts);
  return t;
}

Error Telegram::redact(const Error& err) const {
  if (token_.empty()) return err;
  std::string text = err.message;
  for (size_t pos = text.find(token_); pos != std::string::npos; pos = text.find(token_, pos + kTokenMask.size())) {
    text.replace(pos, token_.size(), kTokenMask);
  }
  return Error(std::move(text));
}

Result<void> Telegram::call(const Context& ctx, std::string_view method, const BodyProducer& body) const {
  // Building the request: nothing here is worth a second attempt.
  auto base = APIBase(opts_);
  if (!base) return Fail(base.error());
  if (!TokenUsable(token_)) return Fail(std::string(kBadToken));
  HttpRequest req;
  req.method = "POST";
  req.url = *base + "/bot" + token_ + "/" + std::string(method);
  req.timeout = method == "sendMessage" ? opts_.message_timeout : opts_.upload_timeout;
  req.max_body = kMaxReplyBytes;

  const WaitFunc& wait = opts_.wait ? opts_.wait : WaitFunc([](const Context& c, std::chrono::seconds d) {
    return c.SleepFor(d);
  });
  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto produced = body();
    if (!produced) return Fail(produced.error());
    req.body = produced->bytes;
    req.headers = {"Content-Type: " + produced->content_type};

    std::chrono::seconds pause(attempt * attempt);
    auto reply = Perform(ctx, req);
    if (!reply) {
      last = redact(reply.error());
    } else {
      tgResp r = decodeReply(reply->body);
      std::string description = r.json ? r.description : std::string(kNotJSON);
      long status = reply->status;
      if (status == 200 && r.ok) return {};
      if (status == 429) {
        pause = std::chrono::seconds(r.retry_after <= 0 ? 1 : std::min(r.retry_after, kMaxRetryAfter));
        last = Error("Telegram giới hạn tốc độ, chờ " + FormatWait(pause));
      } else if (status < 500) {
        // A refusal is final; a reply that is no Bot API reply at all (a
        // proxy's page, a wrong VLMR_TELEGRAM_API) says so plainly.
        if (!r.json) return Fail(fmt::format("Telegram trả lời không phải JSON (HTTP {})", status));
        return Fail(fmt::format("Telegram từ chối ({}): {}", status, r.description));
      } else {
        last = Error(fmt::format("Telegram lỗi máy chủ {}: {}", status, description));
      }
    }
    if (!wait(ctx, pause)) return Fail(ctx.Err());
  }
  return Fail(last);
}

Result<void> Telegram::Send(const Context& ctx, std::string_view text) const {
  if (!Enabled()) return Fail(std::string(kNotConfigured));
  nlohmann::json msg = {
      {"chat_id", chat_id_},
      {"text", std::string(text)},
      {"parse_mode", "HTML"},
      {"disable_web_page_preview", true},
  };
  // Invalid UTF-8 becomes U+FFFD rather than failing the whole message.
  auto bytes = std::make_shared<const std::string>(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return call(ctx, "sendMessage", [&]() -> Result<Body> { return Body{bytes, "application/json"}; });
}

Result<void> Telegram::upload(const Context& ctx, std::string_view method, TextFields fields,
                              std::vector<FilePart> files) const {
  if (!Enabled()) return Fail(std::string(kNotConfigured));
  fields.emplace_back("chat_id", chat_id_);
  auto form = multipartBody(fields, files);
  if (!form) return Fail(form.error());
  return call(ctx, method, [&]() -> Result<Body> { return Body{form->bytes, form->content_type}; });
}

}  // namespace velmora::notify
