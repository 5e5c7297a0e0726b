// Hooks and transcripts end to end against the fake yt-dlp and whisper-cli:
// subtitles first, the whisper fallback with its two clip lengths, music
// and phantom texts, failures, cancellation, temporary folders.
#include "hook/extract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tiktok/asr.h"
#include "tiktok/fake_whisper.h"

namespace velmora::hook {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kUrl = "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890";
constexpr const char* kNoSubs = "match=--write-subs stdout=";
constexpr const char* kSampleHook = "Đừng vứt vỏ chuối đi nha mấy bà ơi";
constexpr const char* kSampleFull = "Đừng vứt vỏ chuối đi nha mấy bà ơi vì nó có công dụng này";

class ExtractTest : public testing::FakeToolsTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(TempLeftovers().empty()) << "a temporary folder was left behind";
    FakeToolsTest::TearDown();
  }

  Context ctx() const { return Context().WithTimeout(120s); }

  // The clip lengths whisper-cli was given, in call order.
  std::vector<int> WhisperClipSeconds() const {
    std::vector<int> out;
    for (const auto& call : WhisperCalls())
      out.push_back(call["wav_seconds"].is_null() ? -1 : int(call["wav_seconds"]));
    return out;
  }

  // Arguments of the yt-dlp calls that downloaded audio.
  std::vector<std::vector<std::string>> AudioCalls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : Calls()) {
      auto args = call["args"].get<std::vector<std::string>>();
      if (!args.empty() && args[0] == "-x") out.push_back(args);
    }
    return out;
  }

  // A WebVTT file of one cue, as a path the fake yt-dlp can copy.
  std::string SubtitleFile(const std::string& text) {
    std::string path = TempPath("sub-" + std::to_string(subtitle_files_++) + ".vtt");
    std::ofstream(path) << "WEBVTT\n\n00:00.000 --> 00:02.000\n" << text << "\n";
    // Forward slashes: the stand-in's orders take a backslash as an escape.
    return std::filesystem::path(path).generic_string();
  }

 private:
  int subtitle_files_ = 0;
};

TEST_F(ExtractTest, SubtitlesGiveTheHookUpToTheHookLength) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, kSampleHook},  // 4.5 s by default
      {2, "Đừng vứt vỏ chuối đi nha"},
      {6, kSampleFull},
  };
  for (const Case& c : cases) {
    Result r = Extract(ctx(), kUrl, c.seconds, all_tools());
    EXPECT_EQ(r.Status, "ok") << c.seconds << ": " << r.Error;
    EXPECT_EQ(r.Text, c.want) << c.seconds;
    EXPECT_EQ(r.Source, "asr");
    EXPECT_EQ(r.Label, "Ra lệnh / cấm đoán");
    EXPECT_EQ(r.Error, "");
  }
  EXPECT_TRUE(WhisperCalls().empty()) << "subtitles were enough";
}

TEST_F(ExtractTest, SubtitleHooksAreNotCheckedForPhantomPhrases) {
  Control("match=--write-subs copy=" + SubtitleFile("Hãy subscribe cho kênh nha") + ":vie-VN.vtt");
  Result r = Extract(ctx(), kUrl, 4.5, all_tools());
  EXPECT_EQ(r.Status, "ok");
  EXPECT_EQ(r.Text, "Hãy subscribe cho kênh nha");
  EXPECT_EQ(r.Source, "asr");
}

TEST_F(ExtractTest, WithoutSubtitlesOrWhisperTheHookFails) {
  tiktok::Tools no_whisper = tools();
  const Result want{.Status = "fail", .Error = "video không có phụ đề; thiếu whisper-cli hoặc model để bóc dự phòng"};
  for (const char* control : {kNoSubs, "err=403", "match=--write-subs copy=null.json:vie-VN.vtt"}) {
    Control(control);
    EXPECT_EQ(Extract(ctx(), kUrl, 4.5, no_whisper), want) << control;
  }
  // Without yt-dlp either.
  EXPECT_EQ(Extract(ctx(), kUrl, 4.5, tiktok::Tools{}), want);
}

TEST_F(ExtractTest, WhisperTakesOverOnAFifteenSecondClip) {
  Control(kNoSubs);
  WhisperControl("text='Thay vì mua nước rửa chén'");
  Result r = Extract(ctx(), kUrl, 4.5, all_tools());
  EXPECT_EQ(
      r, (Result{
             .Status = "ok", .Text = "Thay vì mua nước rửa chén", .Source = "whisper", .Label = "So sánh 'thay vì…'"}));
  EXPECT_EQ(WhisperClipSeconds(), std::vector<int>{15});
  auto audio = AudioCalls();
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0][4], "ffmpeg:-ar 16000 -ac 1 -t 15.0");
  // Every clip gets a folder of its own, "c…" inside "vlmr-hook-…".
  std::string out = audio[0][audio[0].size() - 2];
  fs::path clip = fs::path(out).parent_path();
  EXPECT_TRUE(clip.filename().string().starts_with("c")) << out;
  EXPECT_TRUE(clip.parent_path().filename().string().starts_with("vlmr-hook-")) << out;
  EXPECT_EQ(clip.parent_path().parent_path(), fs::path(TempPath("tmp")));
}

TEST_F(ExtractTest, UnusableClipsGiveMusicAfterTheLongerClip) {
  struct Case {
    const char* name;
    std::vector<std::string> whisper;
    Result want;
    std::vector<int> clips;
  } cases[] = {
      {"music marker in the short clip, speech in the long one",
       {"secs=15 vtt=music.vtt", "text='Nếu bạn có nồi cơm điện'"},
       {.Status = "ok", .Text = "Nếu bạn có nồi cơm điện", .Source = "whisper", .Label = "Điều kiện 'nếu mà…'"},
       {15, 30}},
      {"music marker in both", {"vtt=music.vtt"}, {.Status = "music", .Source = "whisper"}, {15, 30}},
      {"phantom phrase", {"text='Hãy subscribe cho kênh nha'"}, {.Status = "music", .Source = "whisper"}, {15, 30}},
      {"speech only after the hook length", {"vtt=late.vtt"}, {.Status = "music", .Source = "whisper"}, {15, 30}},
  };
  std::ofstream(WhisperPath("late.vtt")) << "WEBVTT\n\n00:00:08.000 --> 00:00:10.000\nnói muộn\n";
  for (auto& c : cases) {
    for (auto& line : c.whisper) {
      if (line == "vtt=late.vtt") line = "vtt=" + WhisperPath("late.vtt");
    }
    fs::remove(WhisperPath("calls.jsonl"));
    Control(kNoSubs);
    WhisperControl(c.whisper);
    EXPECT_EQ(Extract(ctx(), kUrl, 4.5, all_tools()), c.want) << c.name;
    EXPECT_EQ(WhisperClipSeconds(), c.clips) << c.name;
  }
}

TEST_F(ExtractTest, FailuresOfTheFallback) {
  struct Case {
    const char* ytdlp;
    const char* whisper;
    const char* error;
  } cases[] = {
      {"match=--audio-format err=403", "", "tải audio: TikTok từ chối (403) — chờ lượt sau — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ"},
      {"match=--audio-format file=wav:999", "", "tải audio: không tạo được file audio (thiếu ffmpeg?)"},
      {"", "write=no err=boom exit=1", "whisper: whisper-cli báo lỗi (exit status 1): boom"},
      {"", "write=no", "whisper: whisper không tạo file kết quả"},
  };
  for (const Case& c : cases) {
    Control(std::vector<std::string>{kNoSubs, c.ytdlp});
    WhisperControl(c.whisper);
    Result r = Extract(ctx(), kUrl, 4.5, all_tools());
    EXPECT_EQ(r, (Result{.Status = "fail", .Error = c.error})) << c.ytdlp << c.whisper;
  }
}

TEST_F(ExtractTest, WaitingForTheWhisperSlotEndsWithTheContext) {
  Control(kNoSubs);
  auto held = tiktok::AcquireWhisper(Context());
  ASSERT_TRUE(held);
  auto [cctx, cancel] = ctx().WithCancel();
  std::jthread canceller([this, cancel = cancel] {
    // Once the audio is there, the extraction is waiting for the slot.
    auto until = std::chrono::steady_clock::now() + 60s;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(TempPath("tmp"), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "a.wav") found = true;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  Result r = Extract(cctx, kUrl, 4.5, all_tools());
  EXPECT_EQ(r, (Result{.Status = "fail", .Error = "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)"}));
  EXPECT_TRUE(WhisperCalls().empty());
}

TEST_F(ExtractTest, CancellingDuringTranscriptionKillsWhisper) {
  Control(kNoSubs);
  WhisperControl("sleep=30");
  auto [cctx, cancel] = ctx().WithCancel();
  std::jthread canceller([this, cancel = cancel] {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (ReadText(WhisperPath("child.pid")).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    cancel();
  });
  Result r = Extract(cctx, kUrl, 4.5, all_tools());
  EXPECT_EQ(r, (Result{.Status = "fail", .Error = "whisper: đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)"}));
  // The killed fake could not clear its "running" mark.
  fs::remove(WhisperPath("running"));
}

TEST_F(ExtractTest, ParallelExtractionsNeverRunTwoWhispersAtOnce) {
  Control(kNoSubs);
  // Each run lasts long enough that two unserialised ones would overlap.
  WhisperControl("text='xin chào cả nhà' hold=1.5");
  std::vector<Result> results(2);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = Extract(ctx(), kUrl, 4.5, all_tools()); });
  }
  for (const Result& r : results) EXPECT_EQ(r.Status, "ok") << r.Error;
  EXPECT_EQ(WhisperCalls().size(), 2u);
  EXPECT_FALSE(fs::exists(WhisperPath("overlap"))) << "two whisper-cli runs overlapped";
}

// ---- Whole transcripts ----------------------------------------------------------------

TEST_F(ExtractTest, FullTranscriptFromSubtitles) {
  Result r = ExtractFull(ctx(), kUrl, all_tools());
  EXPECT_EQ(r, (Result{.Status = "ok", .Text = kSampleFull, .Source = "asr"}));
  EXPECT_TRUE(WhisperCalls().empty());
}

TEST_F(ExtractTest, FullTranscriptFallsBackToTheWholeAudio) {
  struct Case {
    const char* name;
    std::string ytdlp;
    const char* whisper;
    Result want;
  } cases[] = {
      {"no subtitles", kNoSubs, "text='  chào cả nhà  '", {.Status = "ok", .Text = "chào cả nhà", .Source = "whisper"}},
      {"phantom subtitles",
       "match=--write-subs copy=" + SubtitleFile("đăng ký kênh nha") + ":vie-VN.vtt",
       "text='chào cả nhà'",
       {.Status = "ok", .Text = "chào cả nhà", .Source = "whisper"}},
      {"phantom transcript", kNoSubs, "text='Hãy subscribe cho kênh'", {.Status = "music", .Source = "whisper"}},
      {"nothing said", kNoSubs, "text=' '", {.Status = "music", .Source = "whisper"}},
      {"audio fails",
       std::string(kNoSubs) + "\nmatch=--audio-format err=webpage",
       "",
       {.Status = "fail", .Error = "tải audio: không tải được trang (mạng hoặc TikTok chặn)"}},
      {"whisper fails",
       kNoSubs,
       "write=no err=oops exit=2",
       {.Status = "fail", .Error = "whisper: whisper-cli báo lỗi (exit status 2): oops"}},
  };
  for (const Case& c : cases) {
    std::ofstream(TempPath("control"), std::ios::trunc) << c.ytdlp << "\n";
    WhisperControl(c.whisper);
    fs::remove(TempPath("calls.jsonl"));
    EXPECT_EQ(ExtractFull(ctx(), kUrl, all_tools()), c.want) << c.name;
    auto audio = AudioCalls();
    ASSERT_EQ(audio.size(), 1u) << c.name;
    EXPECT_EQ(audio[0][4], "ffmpeg:-ar 16000 -ac 1") << c.name;
  }
}

TEST_F(ExtractTest, FullTranscriptWithoutWhisperKeepsTheSubtitleError) {
  const std::string base = "video không có phụ đề tự động; thiếu whisper-cli hoặc model để bóc dự phòng";
  Control(kNoSubs);
  EXPECT_EQ(ExtractFull(ctx(), kUrl, tools()), (Result{.Status = "fail", .Error = base}));
  Control("err=403");
  EXPECT_EQ(ExtractFull(ctx(), kUrl, tools()),
            (Result{.Status = "fail", .Error = base + " (TikTok từ chối (403) — chờ lượt sau — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ)"}));
  EXPECT_EQ(ExtractFull(ctx(), kUrl, tiktok::Tools{}),
            (Result{.Status = "fail", .Error = base + " (thiếu công cụ: yt-dlp)"}));
}

TEST_F(ExtractTest, FullTranscriptStopsWhenTheContextHasEnded) {
  auto [cctx, cancel] = ctx().WithCancel();
  cancel();
  EXPECT_EQ(ExtractFull(cctx, kUrl, all_tools()), (Result{.Status = "fail", .Error = "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)"}));
  EXPECT_TRUE(WhisperCalls().empty());
}

}  // namespace
}  // namespace velmora::hook
