// Cover-image downloads from a loopback file server.
#include <string>

#include <gtest/gtest.h>

#include "alert_fixture.h"
#include "notify/telegram.h"
#include "support/fake_telegram.h"

namespace velmora::notify {
namespace {

using velmora::testing::FakeTelegram;

class ThumbTest : public ::testing::Test {
 protected:
  std::string URL(const std::string& path) const { return server_.BaseURL() + path; }
  FakeTelegram server_;
};

TEST_F(ThumbTest, ChecksStatusTypeAndSize) {
  struct Case {
    const char* path;
    size_t size;
    const char* type;
    int status;
    const char* error;  // "" = the image comes back
  };
  const Case cases[] = {
      {"/ok.jpg", 500, "image/jpeg", 200, ""},
      {"/ok.webp", 40'000, "image/webp", 200, ""},
      {"/small.jpg", 499, "image/jpeg", 200, "ảnh bìa quá nhỏ / rỗng"},
      {"/empty.jpg", 0, "image/jpeg", 200, "ảnh bìa quá nhỏ / rỗng"},
      {"/page.html", 5000, "text/html", 200, "ảnh bìa: HTTP 200 text/html"},
      {"/upper.jpg", 5000, "Image/JPEG", 200, "ảnh bìa: HTTP 200 Image/JPEG"},
      {"/gone.jpg", 5000, "image/jpeg", 403, "ảnh bìa: HTTP 403 image/jpeg"},
  };
  for (const auto& c : cases) {
    server_.Serve(c.path, std::string(c.size, 'i'), c.type, c.status);
    auto got = FetchThumb(Context::Background(), URL(c.path));
    if (*c.error) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message, c.error);
    } else {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message;
      EXPECT_EQ(got->size(), c.size);
    }
  }
  auto missing = FetchThumb(Context::Background(), URL("/missing.jpg"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "ảnh bìa: HTTP 404 text/plain");
}

TEST_F(ThumbTest, LooksLikeABrowserOnTikTok) {
  server_.Serve("/c.jpg", std::string(600, 'i'));
  ASSERT_TRUE(FetchThumb(Context::Background(), URL("/c.jpg")));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/130.0.0.0 Safari/537.36");
  EXPECT_EQ(reqs[0].Header("Referer"), "https://www.tiktok.com/");
}

TEST_F(ThumbTest, CutsLargeImagesAtFiveMiB) {
  std::string big(6 * 1024 * 1024, 'i');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  server_.Serve("/big.jpg", big);
  auto got = FetchThumb(Context::Background(), URL("/big.jpg"));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), kMaxThumbBytes);
  EXPECT_EQ(*got, big.substr(0, kMaxThumbBytes));
}

TEST_F(ThumbTest, NeedsAnHttpAddress) {
  for (const char* url : {"", "ftp://x/c.jpg", "//cdn/c.jpg", "file:///etc/passwd", " http://x"}) {
    auto got = FetchThumb(Context::Background(), url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().message, "không có link ảnh bìa");
  }
  EXPECT_EQ(server_.Count(), 0u);
}

TEST_F(ThumbTest, TransportErrorsAndCancellation) {
  std::string url = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/c.jpg";
  auto refused = FetchThumb(Context::Background(), url);
  ASSERT_FALSE(refused);
  // A refused connection says so first; the technical text follows.
  const std::string lead = "không kết nối được máy chủ (máy chủ chưa chạy, sai địa chỉ hoặc bị chặn)";
  EXPECT_TRUE(refused.error().message.starts_with(lead + " (Get \"" + url + "\": ")) << refused.error().message;

  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  server_.Serve("/c.jpg", std::string(600, 'i'));
  auto cancelled = FetchThumb(ctx, URL("/c.jpg"));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message,
            "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (Get \"" + URL("/c.jpg") + "\": context canceled)");
}

}  // namespace
}  // namespace velmora::notify
