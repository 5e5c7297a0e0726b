// CSV cells as spreadsheets take them: text that would run as a formula is
// marked as text, numbers stay numbers, digit codes stay text with every
// digit, and the result is still CSV that a standard reader reads back.
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/csv.h"
#include "support/python_csv.h"
#include "support/temp_dir_test.h"

namespace velmora {
namespace {

struct Case {
  const char* what;
  CSVCell cell;
  std::string content;  // what a CSV reader gets back
  std::string field;    // the bytes in the file
};

// Captions and hooks are strangers' text; these are the openings that make
// Excel or LibreOffice run a cell, next to ones that must stay as they are.
std::vector<Case> Cases() {
  return {
      {"formula", CSVCell("=HYPERLINK(\"http://x\",\"bấm\")"), "'=HYPERLINK(\"http://x\",\"bấm\")",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"bấm\"\")\""},
      {"plus", CSVCell("+cmd|' /C calc'!A0"), "'+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"minus", CSVCell("-2+3"), "'-2+3", "'-2+3"},
      {"at", CSVCell("@SUM(1+1)"), "'@SUM(1+1)", "'@SUM(1+1)"},
      {"tab", CSVCell("\t=1+1"), "'\t=1+1", "'\t=1+1"},
      {"carriage return", CSVCell("\r=1+1"), "'\r=1+1", "\"'\r=1+1\""},
      {"with a comma", CSVCell("=1,2"), "'=1,2", "\"'=1,2\""},
      {"plain text", CSVCell("Mẹo bếp #fyp"), "Mẹo bếp #fyp", "Mẹo bếp #fyp"},
      {"empty", CSVCell(""), "", ""},
      {"formula sign inside", CSVCell("a=b+c-d@e"), "a=b+c-d@e", "a=b+c-d@e"},
      {"apostrophe already", CSVCell("'=1"), "'=1", "'=1"},
      {"leading space", CSVCell(" =1+1"), " =1+1", "\" =1+1\""},
      {"negative number", CSVCell(int64_t{-5}), "-5", "-5"},
      {"zero", CSVCell(0), "0", "0"},
      {"largest counter", CSVCell(std::numeric_limits<int64_t>::max()), "9223372036854775807", "9223372036854775807"},
      {"video id", CSVCode("7400000000000000001"), "'7400000000000000001", "'7400000000000000001"},
      {"twenty-digit id", CSVCode("18446744073709551615"), "'18446744073709551615", "'18446744073709551615"},
      {"short id", CSVCode("42"), "'42", "'42"},
      {"no id", CSVCode(""), "", ""},
      {"id that is a formula", CSVCode("=1+1"), "'=1+1", "'=1+1"},
  };
}

TEST(CSVTest, CellsAreWrittenForWhatTheyHold) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.cell.Content(), c.content);
    std::string out;
    AppendCSVField(out, c.cell);
    EXPECT_EQ(out, c.field);
  }
}

class CSVFileTest : public testing::TempDirTest {};

TEST_F(CSVFileTest, PythonsReaderReadsEveryCellBack) {
  // Every case in one record, then each in a record of its own between two
  // others, so a field that leaked into its neighbour shows.
  std::string file(kUTF8BOM);
  std::vector<std::vector<std::string>> want;
  std::vector<std::string> all;
  for (const Case& c : Cases()) all.push_back(c.content);
  {
    std::string& out = file;
    bool first = true;
    for (const Case& c : Cases()) {
      if (!first) out += ',';
      AppendCSVField(out, c.cell);
      first = false;
    }
    out += '\n';
  }
  want.push_back(all);
  for (const Case& c : Cases()) {
    AppendCSVRecord(file, {"trước", c.cell, CSVCell(1)});
    want.push_back({"trước", c.content, "1"});
  }
  const std::string path = TempPath("cells.csv");
  std::ofstream(path, std::ios::binary) << file;

  std::string error;
  bool missing = false;
  auto rows = velmora::testing::ReadCSVWithPython(path, &error, &missing);
  if (missing) GTEST_SKIP() << error;
  ASSERT_TRUE(rows) << error;
  EXPECT_EQ(*rows, want);
}

}  // namespace
}  // namespace velmora
