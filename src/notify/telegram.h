#pragma once
// The Telegram Bot API client. A `Telegram` value is made from the current
// settings for one task and dropped afterwards; it keeps no state between
// calls and may be used from several threads at once. It sends HTML texts,
// a photo or a video with a caption; retries, rate limits, Telegram's size
// limits, caption fitting and the hiding of the bot token in error texts
// live here. The texts themselves come from notify/format.h.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "notify/multipart.h"

namespace velmora::notify {

// Where the Bot API lives; the environment variable VLMR_TELEGRAM_API (for
// example "http://127.0.0.1:8081") replaces it, for tests and local Bot API
// servers.
inline constexpr std::string_view kTelegramAPI = "https://api.telegram.org";
inline constexpr std::string_view kTelegramAPIEnv = "VLMR_TELEGRAM_API";

// Telegram's caption limit, in characters.
inline constexpr size_t kCaptionLimit = 1000;
// Telegram's upload limit for a bot's video.
inline constexpr size_t kMaxVideoBytes = 50u * 1024 * 1024;
// Bytes of a Bot API reply that are read; the rest is dropped unread.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;
// Bytes of a cover image that are read; longer images are cut there.
inline constexpr size_t kMaxThumbBytes = 5u * 1024 * 1024;
// Covers shorter than this are placeholders or errors, not pictures.
inline constexpr size_t kMinThumbBytes = 500;

// The wait between attempts: returns false (at once) when the context ends
// first. Tests replace it so retry schedules run without real sleeping.
using WaitFunc = std::function<bool(const Context&, std::chrono::seconds)>;

struct TelegramOptions {
  // Base address without a trailing "/"; empty = VLMR_TELEGRAM_API, or
  // kTelegramAPI when that is unset.
  std::string api_base;
  WaitFunc wait;  // empty = Context::SleepFor
  std::chrono::milliseconds message_timeout{std::chrono::seconds(20)};
  std::chrono::milliseconds upload_timeout{std::chrono::seconds(180)};
};

class Telegram {
 public:
  // True when both the token and the chat id are set.
  bool Enabled() const { return !token_.empty() && !chat_id_.empty(); }

  // One HTML text message (sendMessage), without link previews.
  Result<void> Send(const Context& ctx, std::string_view text) const;
  // A photo with the fitted caption (sendPhoto). A fitted caption still too
  // long for Telegram is sent afterwards as a message of its own.
  Result<void> SendPhoto(const Context& ctx, std::string_view caption, std::string image) const;
  // A video file with the fitted caption (sendVideo); files over 50 MiB are
  // refused before anything is sent.
  Result<void> SendVideo(const Context& ctx, std::string_view caption, const std::string& path) const;

  // The one place requests are made: up to three attempts with the waits
  // and rate-limit rules of the Bot API. `body` is asked for a body on
  // every attempt.
  struct Body {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;
  };
  using BodyProducer = std::function<Result<Body>()>;
  Result<void> call(const Context& ctx, std::string_view method, const BodyProducer& body) const;
  // A multipart upload with "chat_id" added to `fields`.
  Result<void> upload(const Context& ctx, std::string_view method, TextFields fields,
                      std::vector<FilePart> files) const;
  // The transport error with every occurrence of the token hidden.
  Error redact(const Error& err) const;

 private:
  friend Telegram NewTelegram(std::string_view, std::string_view, TelegramOptions);
  Telegram() = default;
  Result<void> sendMedia(const Context& ctx, std::string_view method, std::string_view caption,
                         TextFields fields, FilePart file) const;

  std::string token_;
  std::string chat_id_;
  TelegramOptions opts_;
};

// Both texts are trimmed of surrounding white space and not checked
// further here; a token that cannot form a Bot API address is refused by
// the first send, before any request.
Telegram NewTelegram(std::string_view token, std::string_view chat_id, TelegramOptions opts = {});

// The token as answers to the front end show it: the bot's number kept,
// the secret after ":" replaced by "***" (the mask of the proxy password
// and of the database password); "" stays "".
std::string MaskToken(std::string_view token);

// Downloads a video's cover image (no Telegram involved): 20 seconds at
// most, a browser's User-Agent and TikTok as referrer, a 200 reply of an
// image type, 500 bytes to 5 MiB (longer images are cut).
Result<std::string> FetchThumb(const Context& ctx, std::string_view url);

// Shortens an alert text to Telegram's caption limit by dropping, in this
// order, the caption, rule, age and counts lines, then cutting the hook
// line. The result can still be too long (a very long title or link).
std::string FitCaption(std::string_view text);

}  // namespace velmora::notify
