#pragma once
// Turns a video address into its hook (the first seconds of speech) or its
// whole transcript: TikTok's automatic subtitles first, a local whisper-cli
// run on the head of the audio when there are none, and a check that what
// came back is speech at all.
#include <string>

#include "base/context.h"
#include "tiktok/tools.h"

namespace velmora::hook {

// What an extraction ended with. Never an error value: every failure is a
// result with Status "fail" and a Vietnamese reason in Error.
struct Result {
  std::string Status;  // "ok", "music" or "fail"
  std::string Text;    // the hook or transcript; empty unless "ok"
  std::string Source;  // "asr" (TikTok's subtitles) or "whisper"; empty on "fail"
  std::string Label;   // the classifier's label; Extract on "ok" only
  std::string Error;   // the reason; "fail" only
  bool operator==(const Result&) const = default;
};

// The hook of the video at `url`: what is said in its first `hook_seconds`
// seconds (0 or less means the default 4.5 s; the settings keep the value
// within 1..15). A cue that starts within that time is taken whole.
Result Extract(const Context& ctx, const std::string& url, double hook_seconds, const tiktok::Tools& tools);

// The whole transcript of the video at `url`, for script analysis.
Result ExtractFull(const Context& ctx, const std::string& url, const tiktok::Tools& tools);

}  // namespace velmora::hook
