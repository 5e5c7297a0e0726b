// Exports offered as downloads: only plain names inside the exports folder,
// only with the session, with the bytes as written.
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>

#include "server_fixture.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::server::testing {
namespace {

namespace fs = std::filesystem;
using velmora::testing::MakeTempDir;
using velmora::testing::WriteFile;

class ExportDownloadTest : public BridgeServerTest {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    exports_ = (fs::path(root_) / "XUAT_FILE").string();
    WriteFile(fs::path(exports_) / "hooks.csv", "\xEF\xBB\xBFK\xC3\xAAnh,View\r\nbep,12\r\n");
    WriteFile(fs::path(exports_) / "mẹo hay.md", "# Hook\n");
    WriteFile(fs::path(exports_) / ".hidden", "hidden-bytes");
    WriteFile(fs::path(exports_) / "sub" / "inner.csv", "inner-bytes");
    WriteFile(fs::path(root_) / "secret.txt", "outside");
    Restart(ServerOptions{.exports_dir = exports_});
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_, exports_;
};

TEST_F(ExportDownloadTest, ServesOnlyPlainNamesInsideTheFolder) {
  std::string cookie = Login();
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  };
  for (const Case& c : {
           Case{"/exports/hooks.csv", 200, "\xEF\xBB\xBFK\xC3\xAAnh,View\r\nbep,12\r\n", "text/csv; charset=utf-8"},
           Case{"/exports/m%E1%BA%B9o%20hay.md", 200, "# Hook\n", "text/markdown; charset=utf-8"},
           Case{"/exports/..%2Fsecret.txt", 404, nullptr, nullptr},
           Case{"/exports/../secret.txt", 404, nullptr, nullptr},
           Case{"/exports/%2E%2E/secret.txt", 404, nullptr, nullptr},
           Case{"/exports/sub%2Finner.csv", 404, nullptr, nullptr},
           Case{"/exports/sub/inner.csv", 404, nullptr, nullptr},
           Case{"/exports/sub", 404, nullptr, nullptr},
           Case{"/exports/.hidden", 404, nullptr, nullptr},
           Case{"/exports/missing.csv", 404, nullptr, nullptr},
           Case{"/exports/", 404, nullptr, nullptr},
       }) {
    auto res = Client().Get(c.path, {{"Cookie", cookie}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.path;
      // httplib's client decodes header values, so the exact form is checked
      // on AttachmentHeader below.
      EXPECT_TRUE(res->get_header_value("Content-Disposition").starts_with("attachment; filename*=UTF-8''"))
          << c.path;
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    } else {
      for (const char* kept : {"outside", "hidden-bytes", "inner-bytes"}) {
        EXPECT_EQ(res->body.find(kept), std::string::npos) << c.path;
      }
    }
  }
}

TEST_F(ExportDownloadTest, NeedsTheSessionAndAFolder) {
  auto anonymous = Client().Get("/exports/hooks.csv");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(anonymous->body.find("bep"), std::string::npos);

  Restart({});
  std::string cookie = Login();
  auto res = Client().Get("/exports/hooks.csv", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST(AttachmentHeader, PercentEncodesTheUTF8Name) {
  const std::pair<const char*, const char*> cases[] = {
      {"hooks.csv", "attachment; filename*=UTF-8''hooks.csv"},
      {"mẹo hay.md", "attachment; filename*=UTF-8''m%E1%BA%B9o%20hay.md"},
      {"a\"b;c'd.csv", "attachment; filename*=UTF-8''a%22b%3Bc%27d.csv"},
      {"v_2026-12-16~1.csv", "attachment; filename*=UTF-8''v_2026-12-16~1.csv"},
  };
  for (const auto& [name, header] : cases) EXPECT_EQ(AttachmentHeader(name), header) << name;
}

TEST(ExportNameAllowed, PlainFileNamesOnly) {
  for (const char* ok : {"hooks.csv", "mẹo hay.md", "velmora_videos_2026-12-16_0901.csv"}) {
    EXPECT_TRUE(ExportNameAllowed(ok)) << ok;
  }
  for (const char* bad : {"", ".", "..", ".hidden", "a/b.csv", "a\\b.csv", "C:x.csv", "a\nb.csv"}) {
    EXPECT_FALSE(ExportNameAllowed(bad)) << bad;
  }
  EXPECT_FALSE(ExportNameAllowed(std::string(256, 'a')));
}

}  // namespace
}  // namespace velmora::server::testing
