// Subtitles, audio heads and whisper-cli runs against the fake tools; the
// whisper slot; temporary folders.
#include "tiktok/asr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tiktok/fake_whisper.h"
#include "tiktok/ytdlp.h"
#include "base/path.h"
#include "support/helpers.h"
#include "support/locations.h"

namespace velmora::tiktok {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using velmora::testing::JoinNative;

constexpr const char* kUrl = "https://www.tiktok.com/@bepnhaminh/video/7345678901234567890";

class AsrTest : public testing::FakeToolsTest {
 protected:
  std::string Fixture(const std::string& name) const {
    return ReadText((fs::path(velmora::testing::FixturesDir()) / name).string());
  }
  // A fresh folder for one audio download.
  std::string Folder(const std::string& name) {
    std::string path = TempPath(name);
    fs::create_directories(path);
    return path;
  }
  Args LastWhisperArgs() const {
    auto calls = WhisperCalls();
    if (calls.empty()) return {};
    return calls.back()["args"].get<Args>();
  }
};

// ---- Subtitles ------------------------------------------------------------------

TEST_F(AsrTest, SubtitlesRunWithTheExactArgumentsInAFolderThatIsRemoved) {
  auto vtt = FetchASRSubtitle(Context().WithTimeout(60s), kUrl, tools());
  ASSERT_TRUE(vtt) << vtt.error().message;
  EXPECT_EQ(*vtt, Fixture("ytdlp/sample.vtt"));

  Args args = LastArgs();
  ASSERT_EQ(args.size(), 12u);
  std::string out = args[10];
  args[10] = "OUT";
  EXPECT_EQ(args, (Args{"--skip-download", "--write-subs", "--sub-langs", "vie-VN", "--sub-format", "vtt",
                        "--impersonate", "chrome", "--no-warnings", "-o", "OUT", kUrl}));
  EXPECT_TRUE(out.starts_with(JoinNative(TempPath("tmp"), "vlmr-sub-"))) << out;
  EXPECT_EQ(PathText(ToPath(out).filename()), "v.%(ext)s") << out;
  EXPECT_EQ(ToPath(out).parent_path().parent_path(), ToPath(TempPath("tmp"))) << out;
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(AsrTest, SubtitleOutcomes) {
  struct Case {
    const char* control;
    bool has_text;      // the sample file comes back
    const char* error;  // nullptr: none
  } cases[] = {
      // No Vietnamese subtitles: yt-dlp succeeds and writes nothing.
      {"match=--write-subs stdout=", false, nullptr},
      // A file written before the failure still counts.
      {"copy=sample.vtt:vie-VN.vtt err=403", true, nullptr},
      {"err=403", false, "TikTok từ chối (403) — chờ lượt sau — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ"},
      {"err=resolve", false, "mất mạng: không phân giải được tiktok.com (máy vừa thức dậy hoặc rớt mạng)"},
      {"err='some odd failure' exit=2", false, "yt-dlp báo lỗi (exit status 2): some odd failure"},
  };
  for (const Case& c : cases) {
    Control(c.control);
    auto vtt = FetchASRSubtitle(Context().WithTimeout(60s), kUrl, tools());
    if (c.error != nullptr) {
      ASSERT_FALSE(vtt) << c.control;
      EXPECT_EQ(vtt.error().message, c.error) << c.control;
    } else {
      ASSERT_TRUE(vtt) << c.control << ": " << vtt.error().message;
      EXPECT_EQ(*vtt, c.has_text ? Fixture("ytdlp/sample.vtt") : "") << c.control;
    }
    EXPECT_TRUE(TempLeftovers().empty()) << c.control;
  }
}

TEST_F(AsrTest, NothingRunsWithoutYtDlpOrWithALinkThatReadsAsAnOption) {
  Tools none;
  auto sub = FetchASRSubtitle(Context(), kUrl, none);
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().message, "thiếu công cụ: yt-dlp");
  EXPECT_TRUE(IsMissingTool(sub.error()));
  auto wav = DownloadAudioHead(Context(), kUrl, Folder("a"), 15, none);
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error().message, "thiếu công cụ: yt-dlp");

  EXPECT_FALSE(FetchASRSubtitle(Context(), "--exec=touch /tmp/x", tools()));
  EXPECT_FALSE(DownloadAudioHead(Context(), "--exec=touch /tmp/x", Folder("b"), 15, tools()));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(AsrTest, CancelledSubtitleFetchKillsYtDlpAndRemovesItsFolder) {
  Control("sleep=30");
  auto [ctx, cancel] = Context().WithTimeout(60s).WithCancel();
  std::jthread canceller([this, cancel = cancel] {
    WaitUntilHanging();
    cancel();
  });
  auto vtt = FetchASRSubtitle(ctx, kUrl, tools());
  ASSERT_FALSE(vtt);
  EXPECT_EQ(vtt.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  EXPECT_TRUE(TempLeftovers().empty());
}

// ---- Audio ------------------------------------------------------------------------

TEST_F(AsrTest, AudioHeadArgumentsWithAndWithoutFfmpeg) {
  std::string folder = Folder("clip");
  auto wav = DownloadAudioHead(Context().WithTimeout(60s), kUrl, folder, 15, tools());
  ASSERT_TRUE(wav) << wav.error().message;
  EXPECT_EQ(*wav, JoinNative(folder, "a.wav"));
  // 15 s of 16-bit 16 kHz mono plus the header: the clip length reached
  // the post-processor.
  EXPECT_EQ(fs::file_size(*wav), 44u + 15u * 16000u * 2u);
  EXPECT_EQ(LastArgs(), (Args{"-x", "--audio-format", "wav", "--postprocessor-args", "ffmpeg:-ar 16000 -ac 1 -t 15.0",
                              "--impersonate", "chrome", "--no-warnings", "--extractor-retries", "4", "-o",
                              JoinNative(folder, "a.%(ext)s"), kUrl}));

  Tools with_ffmpeg = tools();
  with_ffmpeg.Ffmpeg = "/opt/ffmpeg/bin/ffmpeg";
  std::string whole = Folder("whole");
  wav = DownloadAudioHead(Context().WithTimeout(60s), kUrl, whole, 0, with_ffmpeg);
  ASSERT_TRUE(wav) << wav.error().message;
  EXPECT_EQ(LastArgs(), (Args{"-x", "--audio-format", "wav", "--postprocessor-args", "ffmpeg:-ar 16000 -ac 1",
                              "--impersonate", "chrome", "--no-warnings", "--extractor-retries", "4",
                              "--ffmpeg-location", "/opt/ffmpeg/bin", "-o", JoinNative(whole, "a.%(ext)s"), kUrl}));
}

TEST_F(AsrTest, PostprocessorTextKeepsOneDecimal) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "ffmpeg:-ar 16000 -ac 1"},           {-5, "ffmpeg:-ar 16000 -ac 1"},
      {15, "ffmpeg:-ar 16000 -ac 1 -t 15.0"},  {30, "ffmpeg:-ar 16000 -ac 1 -t 30.0"},
      {7.26, "ffmpeg:-ar 16000 -ac 1 -t 7.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioPostprocessorArgs(c.seconds), c.want) << c.seconds;
}

TEST_F(AsrTest, AudioOutcomes) {
  struct Case {
    const char* control;
    const char* error;  // nullptr: the path of a.wav comes back
  } cases[] = {
      {"file=wav:1000", nullptr},
      {"file=wav:999", "không tạo được file audio (thiếu ffmpeg?)"},
      {"stdout=", "không tạo được file audio (thiếu ffmpeg?)"},
      // The file decides, not the exit status.
      {"file=wav:5000 err=webpage", nullptr},
      {"file=wav:999 err=webpage", "không tải được trang (mạng hoặc TikTok chặn)"},
      {"err=403", "TikTok từ chối (403) — chờ lượt sau — nếu bị chặn liên tục, thử đặt proxy ở Cài đặt → Công cụ"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Control(c.control);
    std::string folder = Folder("case" + std::to_string(n++));
    auto wav = DownloadAudioHead(Context().WithTimeout(60s), kUrl, folder, 15, tools());
    if (c.error == nullptr) {
      ASSERT_TRUE(wav) << c.control << ": " << wav.error().message;
      EXPECT_EQ(*wav, JoinNative(folder, "a.wav"));
    } else {
      ASSERT_FALSE(wav) << c.control;
      EXPECT_EQ(wav.error().message, c.error) << c.control;
    }
  }
}

// ---- Transcription ------------------------------------------------------------------

TEST_F(AsrTest, WhisperArgumentsWithoutAndWithAVoiceActivityModel) {
  std::string folder = Folder("clip");
  std::string wav = folder + "/a.wav";
  std::ofstream(wav) << "RIFF";
  const std::string threads = std::to_string(WhisperThreads(std::thread::hardware_concurrency()));

  auto vtt = TranscribeWhisperVTT(Context().WithTimeout(60s), wav, all_tools());
  ASSERT_TRUE(vtt) << vtt.error().message;
  EXPECT_EQ(*vtt, "WEBVTT\n\n00:00:00.000 --> 00:00:03.000\nxin chào các bạn\n");
  EXPECT_TRUE(fs::exists(folder + "/a_out.vtt"));
  EXPECT_EQ(LastWhisperArgs(), (Args{"-m", all_tools().WhisperModel, "-f", wav, "-l", "vi", "-t", threads, "-mc", "0",
                                     "-sns", "-np", "-ovtt", "-of", folder + "/a_out"}));

  Tools vad = all_tools();
  vad.VADModel = TempPath("ggml-silero.bin");
  ASSERT_TRUE(TranscribeWhisperVTT(Context().WithTimeout(60s), wav, vad));
  EXPECT_EQ(LastWhisperArgs(), (Args{"-m",
                                     vad.WhisperModel,
                                     "-f",
                                     wav,
                                     "-l",
                                     "vi",
                                     "-t",
                                     threads,
                                     "-mc",
                                     "0",
                                     "-sns",
                                     "-np",
                                     "-ovtt",
                                     "-of",
                                     folder + "/a_out",
                                     "--vad",
                                     "--vad-model",
                                     vad.VADModel,
                                     "--vad-threshold",
                                     "0.5",
                                     "--vad-min-silence-duration-ms",
                                     "300",
                                     "--vad-speech-pad-ms",
                                     "100",
                                     "-vmsd",
                                     "30"}));
}

TEST_F(AsrTest, ThreadsStayBetweenOneAndFour) {
  const std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {16, 4}};
  for (auto [logical, want] : cases) EXPECT_EQ(WhisperThreads(logical), want) << logical;
}

TEST_F(AsrTest, OutputBaseDropsOnlyTheLastElementsExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/vlmr-hook-x/c1/a.wav", "/tmp/vlmr-hook-x/c1/a_out"},
      {"/tmp/x.d/a", "/tmp/x.d/a_out"},
      {"C:\\Temp\\x.d\\a.wav", "C:\\Temp\\x.d\\a_out"},
      {"C:\\Temp\\x.d\\a", "C:\\Temp\\x.d\\a_out"},
      {"a.b.wav", "a.b_out"},
      {"audio", "audio_out"},
  };
  for (auto [wav, want] : cases) EXPECT_EQ(WhisperOutputBase(wav), want) << wav;
}

TEST_F(AsrTest, WhisperOutcomes) {
  struct Case {
    const char* control;
    const char* text;  // nullptr: an error
    const char* error;
  } cases[] = {
      // A result written before the failure is still the text.
      {"text='còn dùng được' err=boom exit=1", "còn dùng được", nullptr},
      {"write=no", nullptr, "whisper không tạo file kết quả"},
      {"write=no err='failed to load model' exit=3", nullptr, "whisper-cli báo lỗi (exit status 3): failed to load model"},
  };
  std::string wav = Folder("clip") + "/a.wav";
  std::ofstream(wav) << "RIFF";
  for (const Case& c : cases) {
    WhisperControl(c.control);
    auto vtt = TranscribeWhisperVTT(Context().WithTimeout(60s), wav, all_tools());
    if (c.text != nullptr) {
      ASSERT_TRUE(vtt) << c.control << ": " << vtt.error().message;
      EXPECT_NE(vtt->find(c.text), std::string::npos) << *vtt;
    } else {
      ASSERT_FALSE(vtt) << c.control;
      EXPECT_EQ(vtt.error().message, c.error) << c.control;
    }
  }
}

TEST_F(AsrTest, NothingRunsWithoutWhisperOrModel) {
  Tools no_whisper = all_tools(), no_model = all_tools();
  no_whisper.Whisper.clear();
  no_model.WhisperModel.clear();
  for (const Tools& t : {no_whisper, no_model}) {
    auto vtt = TranscribeWhisperVTT(Context(), TempPath("a.wav"), t);
    ASSERT_FALSE(vtt);
    EXPECT_EQ(vtt.error().message, "thiếu công cụ: whisper-cli hoặc model");
    EXPECT_TRUE(IsMissingTool(vtt.error()));
  }
  EXPECT_TRUE(WhisperCalls().empty());
}

TEST_F(AsrTest, CancelledWhisperRunIsKilledAndReportsTheCancel) {
  WhisperControl("sleep=30");
  std::string wav = Folder("clip") + "/a.wav";
  auto [ctx, cancel] = Context().WithTimeout(60s).WithCancel();
  std::jthread canceller([this, cancel = cancel] {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (ReadText(WhisperPath("child.pid")).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    cancel();
  });
  auto vtt = TranscribeWhisperVTT(ctx, wav, all_tools());
  ASSERT_FALSE(vtt);
  EXPECT_EQ(vtt.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
}

// ---- The whisper slot ---------------------------------------------------------------------

TEST(WhisperSlotTest, OneHolderAtATime) {
  std::atomic<int> holders = 0, most = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        auto slot = AcquireWhisper(Context().WithTimeout(60s));
        ASSERT_TRUE(slot) << slot.error().message;
        int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(2ms);
        --holders;
        slot->Release();
      }
    });
  }
  threads.clear();
  EXPECT_EQ(most.load(), 1);
}

TEST(WhisperSlotTest, WaiterGetsTheSlotOnlyAfterRelease) {
  auto held = AcquireWhisper(Context());
  ASSERT_TRUE(held);
  std::atomic<bool> got = false;
  std::jthread waiter([&] {
    auto slot = AcquireWhisper(Context().WithTimeout(60s));
    got = slot.has_value();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got.load()) << "a second holder while the first still holds the slot";
  held->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(WhisperSlotTest, WaitingEndsWithTheContext) {
  auto held = AcquireWhisper(Context());
  ASSERT_TRUE(held);

  auto [ctx, cancel] = Context().WithCancel();
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto cancelled = AcquireWhisper(ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");

  auto expired = AcquireWhisper(Context().WithTimeout(50ms));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "quá thời gian chờ (context deadline exceeded)");

  // An ended context takes nothing, even with the slot free.
  held->Release();
  auto [done, stop] = Context().WithCancel();
  stop();
  EXPECT_FALSE(AcquireWhisper(done));
  EXPECT_TRUE(AcquireWhisper(Context().WithTimeout(1s)));
}

TEST(WhisperSlotTest, ReleasesExactlyOnce) {
  auto first = AcquireWhisper(Context());
  ASSERT_TRUE(first);
  first->Release();
  auto second = AcquireWhisper(Context().WithTimeout(1s));
  ASSERT_TRUE(second);
  // A repeated release of the first must not free the second's slot.
  first->Release();
  EXPECT_FALSE(AcquireWhisper(Context().WithTimeout(50ms)));

  // Moving hands the slot over; the moved-from object gives nothing back.
  {
    WhisperSlot moved = std::move(*second);
    EXPECT_FALSE(second->held());
    { WhisperSlot empty = std::move(*second); }
    EXPECT_FALSE(AcquireWhisper(Context().WithTimeout(50ms)));
  }
  // The destructor released it.
  EXPECT_TRUE(AcquireWhisper(Context().WithTimeout(1s)));
}

// ---- Temporary folders ----------------------------------------------------------------------

TEST_F(AsrTest, TempFolderIsPrivateAndRemovedWithItsContents) {
  std::string path;
  {
    auto folder = TempFolder::Make("vlmr-x-", TempPath("tmp"));
    ASSERT_TRUE(folder) << folder.error().message;
    path = folder->path();
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("vlmr-x-")) << path;
#ifndef _WIN32
    // Only its owner may look inside (Windows folders under the user's
    // temporary folder inherit its owner-only access instead).
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    fs::create_directories(path + "/c1/deep");
    std::ofstream(path + "/c1/deep/a.wav") << "x";

    std::optional<TempFolder> moved;
    {
      auto other = TempFolder::Make("vlmr-x-", TempPath("tmp"));
      ASSERT_TRUE(other);
      EXPECT_NE(other->path(), path);
      moved.emplace(std::move(*other));
    }  // the moved-from object removes nothing
    EXPECT_TRUE(fs::exists(moved->path()));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(TempLeftovers().empty());

  // Without a parent: the system's temporary folder (TMPDIR here).
  {
    auto folder = TempFolder::Make("vlmr-y-");
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::path(folder->path()).parent_path(), fs::path(TempPath("tmp")));
  }
  auto missing = TempFolder::Make("vlmr-z-", TempPath("no/such/folder"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("không tạo được thư mục tạm")) << missing.error().message;
}

}  // namespace
}  // namespace velmora::tiktok
