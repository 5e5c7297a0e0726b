// Paths made from the program's UTF-8 text and turned back into text: the
// name on disk is the name the user typed, letter for letter, whatever the
// system's narrow code page. The char8_t literals state the intended name
// independently of how the narrow text is read.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path.h"
#include "support/temp_dir_test.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::string text;    // as the program holds it
  std::u8string name;  // the same name, stated as UTF-8 code units
};

std::vector<Case> Cases() {
  return {
      {"Vietnamese, composed", "Nguyễn Văn Á", u8"Nguyễn Văn Á"},
      {"Vietnamese, decomposed", "Nguye\u0302\u0303n Va\u0306n A\u0301", u8"Nguye\u0302\u0303n Va\u0306n A\u0301"},
#ifdef _WIN32
      // Windows takes a name's trailing spaces away.
      {"spaces", "thư mục  có dấu cách", u8"thư mục  có dấu cách"},
#else
      {"spaces", "thư mục  có dấu cách ", u8"thư mục  có dấu cách "},
#endif
      {"emoji", "video 😀 hay", u8"video 😀 hay"},
      {"đ and a dash", "Đồ án – bản cuối.csv", u8"Đồ án – bản cuối.csv"},
      {"ASCII", "plain-name_1", u8"plain-name_1"},
  };
}

TEST(PathTest, TextAndPathNameTheSameLetters) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToPath(c.text), fs::path(c.name));
    // (GoogleTest here prints no u8string, hence the plain comparison.)
    EXPECT_TRUE(ToPath(c.text).u8string() == c.name);
    EXPECT_EQ(PathText(fs::path(c.name)), c.text);
    EXPECT_EQ(PathText(ToPath(c.text)), c.text);
  }
}

TEST(PathTest, JoinedPathsSplitBackIntoTheirPieces) {
  const std::string folder = "Nguyễn Văn 😀";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path joined = ToPath(folder) / ToPath(c.text) / ToPath("bản xuất.csv");
    EXPECT_EQ(PathText(joined), folder + char(fs::path::preferred_separator) + c.text +
                                    char(fs::path::preferred_separator) + "bản xuất.csv");
    EXPECT_EQ(PathText(joined.filename()), "bản xuất.csv");
    EXPECT_EQ(PathText(joined.stem()), "bản xuất");
    EXPECT_EQ(PathText(joined.extension()), ".csv");
    EXPECT_EQ(PathText(joined.parent_path().filename()), c.text);
    EXPECT_EQ(PathText(joined.parent_path().parent_path()), folder);
  }
}

class PathFileTest : public testing::TempDirTest {};

TEST_F(PathFileTest, FoldersAndFilesKeepTheirNamesOnDisk) {
  const fs::path root = ToPath(temp_dir()) / ToPath("Nguyễn Văn Á 😀");
  ASSERT_TRUE(fs::create_directory(root));
  std::set<std::string> want;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path dir = root / ToPath(c.text);
    ASSERT_TRUE(fs::create_directory(dir));
    want.insert(c.text);
    std::ofstream(dir / ToPath(c.text + ".txt"), std::ios::binary) << c.text;
    std::FILE* f = OpenFile(dir / ToPath("ghi " + c.text), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(c.text.data(), 1, c.text.size(), f), c.text.size());
    EXPECT_EQ(std::fclose(f), 0);
  }

  // Composed and decomposed forms are different names: none is folded into
  // another, and each folder holds its two files under their own names.
  std::set<std::string> listed;
  for (const fs::directory_entry& e : fs::directory_iterator(root)) listed.insert(PathText(e.path().filename()));
  EXPECT_EQ(listed, want);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(root / ToPath(c.text))) {
      files.insert(PathText(e.path().filename()));
      std::ifstream in(e.path(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
    }
    EXPECT_EQ(files, (std::set<std::string>{c.text + ".txt", "ghi " + c.text}));
    EXPECT_TRUE(fs::is_regular_file(fs::path(root / c.name / (c.name + u8".txt"))));
  }
}

TEST(PathTest, EnvironmentValuesAreReadAsUTF8) {
  const std::string value = "C:\\Users\\Nguyễn Văn\\AppData\\Local 😀";
#ifdef _WIN32
  // As Windows itself sets it: UTF-16 (the C library's narrow setter
  // would take the text in the ANSI code page).
  ASSERT_EQ(_wputenv_s(L"VLMR_PATH_TEST", ToPath(value).c_str()), 0);
#else
  ASSERT_EQ(setenv("VLMR_PATH_TEST", value.c_str(), 1), 0);
#endif
  EXPECT_EQ(EnvText("VLMR_PATH_TEST"), value);
  unsetenv("VLMR_PATH_TEST");
  EXPECT_EQ(EnvText("VLMR_PATH_TEST"), std::nullopt);
}

}  // namespace
}  // namespace velmora
