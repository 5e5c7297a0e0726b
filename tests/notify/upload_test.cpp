// Photo and video uploads: the multipart form, the caption rules, the size
// limit and the resending of the same bytes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alert_fixture.h"
#include "notify/format.h"
#include "notify/multipart.h"
#include "notify/telegram.h"
#include "notify/utf8.h"
#include "support/fake_telegram.h"
#include "support/temp_dir_test.h"

namespace velmora::notify {
namespace {

using velmora::testing::FakeTelegram;
using testing::RecordedWaits;

constexpr const char* kToken = "987:xyz";

// Bytes a careless form writer would mangle: NULs, line breaks, dashes.
std::string BinaryImage() {
  std::string img = "\xFF\xD8\xFF\xE0";
  img += std::string("\0\r\n--\r\n\0", 8);
  for (int i = 0; i < 2000; ++i) img += static_cast<char>(i * 37 % 256);
  return img;
}

class UploadTest : public velmora::testing::TempDirTest {
 protected:
  Telegram Client() { return NewTelegram(kToken, "-100555", {.api_base = fake_.BaseURL(), .wait = waits_.Func()}); }
  FakeTelegram fake_;
  RecordedWaits waits_;
};

TEST_F(UploadTest, PhotoIsAMultipartForm) {
  const std::string caption = FormatAlert(testing::SampleAlert());
  const std::string img = BinaryImage();
  auto sent = Client().SendPhoto(Context::Background(), caption, img);
  ASSERT_TRUE(sent) << sent.error().message;

  auto calls = fake_.Calls("sendPhoto");
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = calls[0];
  EXPECT_TRUE(req.content_type.starts_with("multipart/form-data; boundary=")) << req.content_type;
  EXPECT_EQ(req.parts.size(), 4u);
  EXPECT_EQ(req.parts.at("chat_id").content, "-100555");
  EXPECT_EQ(req.parts.at("parse_mode").content, "HTML");
  EXPECT_EQ(req.parts.at("caption").content, caption);
  EXPECT_EQ(req.parts.at("caption").file_name, "");
  const auto& photo = req.parts.at("photo");
  EXPECT_EQ(photo.file_name, "thumb.jpg");
  EXPECT_EQ(photo.content_type, "application/octet-stream");
  EXPECT_EQ(photo.content, img);
  // The file comes after every text field.
  ASSERT_EQ(req.part_names.size(), 4u);
  EXPECT_EQ(req.part_names.back(), "photo");
  EXPECT_EQ(fake_.Count(), 1u);  // no follow-up message
}

TEST_F(UploadTest, RetriesResendTheSameBytes) {
  fake_.Script({FakeTelegram::ServerError(), FakeTelegram::RateLimit(2), FakeTelegram::Ok()});
  auto sent = Client().SendPhoto(Context::Background(), "a & b", BinaryImage());
  ASSERT_TRUE(sent) << sent.error().message;
  auto calls = fake_.Calls("sendPhoto");
  ASSERT_EQ(calls.size(), 3u);
  // The same form: a rebuilt one would carry a fresh random boundary.
  for (const auto& call : calls) {
    EXPECT_EQ(call.content_type, calls[0].content_type);
    EXPECT_EQ(call.part_names, calls[0].part_names);
    EXPECT_EQ(call.parts.at("photo").content, BinaryImage());
    EXPECT_EQ(call.parts.at("caption").content, "a & b");
  }
  EXPECT_EQ(waits_.seconds, (std::vector<long long>{1, 2}));
}

TEST_F(UploadTest, CaptionsKeepHtmlAndEmoji) {
  const std::string caption = "<b>A&amp;B</b> \"q\" 'x' 😀𝓗 ↗ 🔖\n<i>ý</i>";
  auto sent = Client().SendPhoto(Context::Background(), caption, BinaryImage());
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(fake_.Calls("sendPhoto").at(0).parts.at("caption").content, caption);
}

TEST_F(UploadTest, CaptionTooLongFollowsAsAMessage) {
  // Ten thousand characters with no line FitCaption may drop or cut.
  std::string caption;
  for (int i = 0; i < 10'000; ++i) caption += (i % 3 == 0) ? "😀" : "ư";
  ASSERT_EQ(RuneCount(caption), 10'000u);
  auto sent = Client().SendPhoto(Context::Background(), caption, BinaryImage());
  ASSERT_TRUE(sent) << sent.error().message;
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].api_method, "sendPhoto");
  EXPECT_EQ(reqs[0].parts.count("caption"), 0u);
  EXPECT_EQ(reqs[0].parts.at("parse_mode").content, "HTML");
  EXPECT_EQ(reqs[1].api_method, "sendMessage");
  EXPECT_EQ(reqs[1].Json().at("text"), caption);
}

TEST_F(UploadTest, FittedCaptionIsAttached) {
  auto a = testing::SampleAlert();
  a.Video.Caption = std::string(160, 'c');
  a.RuleDesc = std::string(900, 'r');
  std::string text = FormatAlert(a);
  ASSERT_GT(RuneCount(text), 1000u);
  auto sent = Client().SendPhoto(Context::Background(), text, BinaryImage());
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_EQ(fake_.Count(), 1u);
  EXPECT_EQ(fake_.Calls("sendPhoto").at(0).parts.at("caption").content, FitCaption(text));
}

TEST_F(UploadTest, FailuresAreReturnedWithoutFollowUp) {
  auto empty = Client().SendPhoto(Context::Background(), "x", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "ảnh trống");
  EXPECT_EQ(fake_.Count(), 0u);

  fake_.Script({FakeTelegram::Refuse(400, "Bad Request: IMAGE_PROCESS_FAILED")});
  auto refused = Client().SendPhoto(Context::Background(), std::string(2000, 'z'), BinaryImage());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Telegram từ chối (400): Bad Request: IMAGE_PROCESS_FAILED");
  EXPECT_EQ(fake_.Count(), 1u);

  // The photo went; the follow-up text failed: that failure is the result.
  fake_.Script({FakeTelegram::Ok(), FakeTelegram::Refuse(400, "Bad Request: message is too long")});
  auto follow = Client().SendPhoto(Context::Background(), std::string(2000, 'z'), BinaryImage());
  ASSERT_FALSE(follow);
  EXPECT_EQ(follow.error().message, "Telegram từ chối (400): Bad Request: message is too long");
}

void WriteSized(const std::string& path, uintmax_t size, char fill = 'v') {
  std::ofstream f(path, std::ios::binary);
  f << std::string(std::min<uintmax_t>(size, 16), fill);
  f.close();
  std::filesystem::resize_file(path, size);
}

TEST_F(UploadTest, VideoIsAMultipartForm) {
  std::string path = TempPath("clip.webm");
  { std::ofstream(path, std::ios::binary) << BinaryImage(); }
  auto sent = Client().SendVideo(Context::Background(), "🎬 <b>x</b>", path);
  ASSERT_TRUE(sent) << sent.error().message;
  auto calls = fake_.Calls("sendVideo");
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = calls[0];
  EXPECT_EQ(req.parts.size(), 5u);
  EXPECT_EQ(req.parts.at("chat_id").content, "-100555");
  EXPECT_EQ(req.parts.at("parse_mode").content, "HTML");
  EXPECT_EQ(req.parts.at("supports_streaming").content, "true");
  EXPECT_EQ(req.parts.at("caption").content, "🎬 <b>x</b>");
  EXPECT_EQ(req.parts.at("video").file_name, "video.mp4");
  EXPECT_EQ(req.parts.at("video").content_type, "application/octet-stream");
  EXPECT_EQ(req.parts.at("video").content, BinaryImage());
  EXPECT_EQ(req.part_names.back(), "video");
}

TEST_F(UploadTest, VideoSizeLimit) {
  std::string over = TempPath("over.mp4");
  WriteSized(over, kMaxVideoBytes + 1);
  auto refused = Client().SendVideo(Context::Background(), "x", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "video 50 MB vượt 50 MB của Telegram");

  std::string big = TempPath("big.mp4");
  WriteSized(big, 3 * kMaxVideoBytes);
  auto refused_big = Client().SendVideo(Context::Background(), "x", big);
  ASSERT_FALSE(refused_big);
  EXPECT_EQ(refused_big.error().message, "video 150 MB vượt 50 MB của Telegram");
  EXPECT_EQ(fake_.Count(), 0u);

  std::string exact = TempPath("exact.mp4");
  WriteSized(exact, kMaxVideoBytes);
  auto sent = Client().SendVideo(Context::Background(), "x", exact);
  ASSERT_TRUE(sent) << sent.error().message;
  auto calls = fake_.Calls("sendVideo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].parts.at("video").content.size(), kMaxVideoBytes);
}

TEST_F(UploadTest, MissingVideoFileIsAnError) {
  auto sent = Client().SendVideo(Context::Background(), "x", TempPath("nope.mp4"));
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message.find("nope.mp4"), std::string::npos) << sent.error().message;
  EXPECT_EQ(fake_.Count(), 0u);
}

TEST(MultipartBodyTest, BoundaryIsFreshAndAbsentFromTheContent) {
  TextFields fields = {{"a", "1"}};
  std::vector<FilePart> files = {{"f", "n.bin", std::make_shared<const std::string>(BinaryImage())}};
  auto one = multipartBody(fields, files);
  auto two = multipartBody(fields, files);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->content_type, two->content_type);
  std::string boundary = one->content_type.substr(one->content_type.find('=') + 1);
  EXPECT_GE(boundary.size(), 30u);
  EXPECT_TRUE(one->bytes->starts_with("--" + boundary + "\r\n"));
  EXPECT_TRUE(one->bytes->ends_with("--" + boundary + "--\r\n"));
  EXPECT_EQ(BinaryImage().find(boundary), std::string::npos);
}

}  // namespace
}  // namespace velmora::notify
