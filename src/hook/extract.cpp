// Hooks and whole transcripts: subtitles first, whisper-cli as fallback.
#include "hook/extract.h"

#include <array>
#include <chrono>

#include "base/strings.h"
#include "hook/classify.h"
#include "hook/text.h"
#include "tiktok/asr.h"

namespace velmora::hook {
namespace {

using namespace std::chrono_literals;

constexpr double kDefaultHookSeconds = 4.5;
// A short clip first; a longer one only when the first had nothing usable
// (speech that starts late, or an intro of music).
constexpr std::array<double, 2> whisperClipSeconds{15, 30};

constexpr auto kHookSubtitleTimeout = 60s;
constexpr auto kHookAudioTimeout = 120s;
constexpr auto kHookWhisperTimeout = 240s;
constexpr auto kFullSubtitleTimeout = 90s;
constexpr auto kFullAudioTimeout = 300s;
constexpr auto kFullWhisperTimeout = 900s;

constexpr const char* kNoHookFallback = "video không có phụ đề; thiếu whisper-cli hoặc model để bóc dự phòng";
constexpr const char* kNoFullFallback = "video không có phụ đề tự động; thiếu whisper-cli hoặc model để bóc dự phòng";

Result Ok(std::string text, std::string source, std::string label = {}) {
  return {.Status = "ok", .Text = std::move(text), .Source = std::move(source), .Label = std::move(label)};
}
Result Music() { return {.Status = "music", .Source = "whisper"}; }
Result Failed(std::string reason) { return {.Status = "fail", .Error = std::move(reason)}; }

bool HasWhisper(const tiktok::Tools& tools) { return !tools.Whisper.empty() && !tools.WhisperModel.empty(); }

// Downloads audio into `folder` and transcribes it while holding the
// whisper slot; on failure `failed` holds the result to return.
std::optional<std::string> Transcribe(const Context& ctx, const std::string& url, const std::string& folder,
                                      double seconds, const tiktok::Tools& tools,
                                      Context::Clock::duration audio_timeout, Context::Clock::duration whisper_timeout,
                                      Result& failed) {
  auto wav = tiktok::DownloadAudioHead(ctx.WithTimeout(audio_timeout), url, folder, seconds, tools);
  if (!wav) {
    failed = Failed("tải audio: " + wav.error().message);
    return std::nullopt;
  }
  auto slot = tiktok::AcquireWhisper(ctx);
  if (!slot) {
    failed = Failed(slot.error().message);
    return std::nullopt;
  }
  auto vtt = tiktok::TranscribeWhisperVTT(ctx.WithTimeout(whisper_timeout), *wav, tools);
  slot->Release();
  if (!vtt) {
    failed = Failed("whisper: " + vtt.error().message);
    return std::nullopt;
  }
  return std::move(*vtt);
}

}  // namespace

Result Extract(const Context& ctx, const std::string& url, double hook_seconds, const tiktok::Tools& tools) {
  auto subtitles = tiktok::FetchASRSubtitle(ctx.WithTimeout(kHookSubtitleTimeout), url, tools);
  double cutoff = hook_seconds > 0 ? hook_seconds : kDefaultHookSeconds;

  // TikTok's own subtitles are speech by construction: no phantom check.
  if (subtitles && !subtitles->empty()) {
    std::string hook = ParseVTTHook(*subtitles, cutoff);
    if (!hook.empty()) {
      std::string label = Classify(hook);
      return Ok(std::move(hook), "asr", std::move(label));
    }
  }
  if (!HasWhisper(tools)) return Failed(kNoHookFallback);

  auto work = tiktok::TempFolder::Make("vlmr-hook-");
  if (!work) return Failed(work.error().message);
  for (size_t i = 0; i < whisperClipSeconds.size(); ++i) {
    auto clip = tiktok::TempFolder::Make("c", work->path());
    if (!clip) return Failed(clip.error().message);
    Result failed;
    auto vtt = Transcribe(ctx, url, clip->path(), whisperClipSeconds[i], tools, kHookAudioTimeout, kHookWhisperTimeout,
                          failed);
    if (!vtt) return failed;

    std::string full = ParseVTTHook(*vtt, kWholeText);
    std::string hook = ParseVTTHook(*vtt, cutoff);
    // A music marker anywhere in the clip means whisper was hearing music,
    // whatever it made of the first seconds.
    if (!hook.empty() && !IsHallucination(hook) && !HasMusicMarker(full)) {
      std::string label = Classify(hook);
      return Ok(std::move(hook), "whisper", std::move(label));
    }
    if (ctx.Done() || i + 1 == whisperClipSeconds.size()) return Music();
  }
  return Music();
}

Result ExtractFull(const Context& ctx, const std::string& url, const tiktok::Tools& tools) {
  auto subtitles = tiktok::FetchASRSubtitle(ctx.WithTimeout(kFullSubtitleTimeout), url, tools);
  if (subtitles && !subtitles->empty()) {
    std::string text = ParseVTTHook(*subtitles, kWholeText);
    if (!text.empty() && !IsHallucination(text)) return Ok(std::move(text), "asr");
  }
  if (ctx.Done()) return Failed(ctx.Err().message);
  if (!HasWhisper(tools)) {
    std::string reason = kNoFullFallback;
    if (!subtitles) reason += " (" + subtitles.error().message + ")";
    return Failed(std::move(reason));
  }

  auto work = tiktok::TempFolder::Make("vlmr-full-");
  if (!work) return Failed(work.error().message);
  Result failed;
  auto vtt = Transcribe(ctx, url, work->path(), 0, tools, kFullAudioTimeout, kFullWhisperTimeout, failed);
  if (!vtt) return failed;
  std::string text = ParseVTTHook(*vtt, kWholeText);
  if (Trim(text).empty() || IsHallucination(text)) return Music();
  return Ok(std::move(text), "whisper");
}

}  // namespace velmora::hook
