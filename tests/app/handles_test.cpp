#include "app/handles.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(HandlesTest, NormalizeHandleReadsHandlesAndProfileLinks) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"@Abc_Def", "abc_def"},
      {"  abc.def-1  ", "abc.def-1"},
      {"\u00A0@abc\u3000", "abc"},  // no-break and ideographic spaces around
      {"ab", "ab"},
      {"a", std::nullopt},
      {"@a", std::nullopt},
      {"has space", std::nullopt},
      {"tên_kênh", std::nullopt},
      {"https://www.tiktok.com/@Some.One?lang=vi", "some.one"},
      {"xem kênh này: TIKTOK.COM/@Kenh_Hay/video/123 nhé", "kenh_hay"},
      {"https://www.tiktok.com/@", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeHandle(in), want) << in;
  EXPECT_EQ(normalizeHandle(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(normalizeHandle(std::string(65, 'x')), std::nullopt);
  EXPECT_EQ(normalizeHandle("@" + std::string(65, 'x')), std::nullopt);
}

TEST(HandlesTest, VideoLinksAreRecognised) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.tiktok.com/@abc/video/7312345678901234567", true},
      {"http://tiktok.com/@abc/video/1?is_from_webapp=1", true},
      {"HTTPS://WWW.TIKTOK.COM/@ABC/VIDEO/12", true},
      {"https://vm.tiktok.com/ZMabc123/", true},
      {"https://vt.tiktok.com/ZS8x/", true},
      {"https://www.tiktok.com/t/ZT8abc/", true},
      {"https://www.tiktok.com/@abc", false},
      {"https://www.tiktok.com/@abc/video/", false},
      {"www.tiktok.com/@abc/video/1", false},
      {"https://evil.com/www.tiktok.com/@abc/video/1", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(IsVideoLink(in), want) << in;
}

}  // namespace
}  // namespace velmora::app
