#pragma once
// CSV records as spreadsheet programs read them: comma-separated, line-feed
// endings, a field in double quotes (inner quotes doubled) when it holds the
// separator, a quote or a line break, or begins with white space that a
// reader would otherwise trim. Every export writes through these.
//
// Spreadsheet programs also interpret what a cell holds: one that begins
// with "=", "+", "-", "@", a tab or a carriage return is run as a formula
// (=HYPERLINK(…), +cmd|…), and a long run of digits is read as a number and
// rounded to 15 significant digits. So each cell says what it is:
//   - text (the default, and all text from strangers): a cell that would be
//     run as a formula is led by an apostrophe, the mark spreadsheets read
//     as "this is text";
//   - a number (an integer the program counted): written as it is, so it
//     stays a number, negative ones included;
//   - a code (an identifier made of digits, such as a video id): always led
//     by the apostrophe, so it stays text with every digit.
// The apostrophe keeps the file plain, valid CSV without any formula in it;
// a reader other than a spreadsheet sees it as the cell's first character.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora {

// The UTF-8 byte-order mark: spreadsheet programs need it to read
// Vietnamese text in a CSV file as UTF-8.
inline constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

// What spreadsheets take for "the rest of this cell is text".
inline constexpr char kCSVTextMark = '\'';

// True when a spreadsheet would run the cell as a formula.
inline bool CSVRunsAsFormula(std::string_view f) {
  if (f.empty()) return false;
  switch (f.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

// One cell of a record. Text converts implicitly, and so do integers (as
// numbers); a code is made with CSVCode.
class CSVCell {
 public:
  enum class Kind { kText, kNumber, kCode };

  CSVCell(std::string_view text) : kind_(Kind::kText), text_(text) {}
  CSVCell(const std::string& text) : kind_(Kind::kText), text_(text) {}
  CSVCell(const char* text) : kind_(Kind::kText), text_(text) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  CSVCell(T number) : kind_(Kind::kNumber), number_(static_cast<int64_t>(number)) {}

  static CSVCell Code(std::string_view code) {
    CSVCell c(code);
    c.kind_ = Kind::kCode;
    return c;
  }

  // The cell's content as it goes into the file, before quoting.
  std::string Content() const {
    switch (kind_) {
      case Kind::kNumber:
        return std::to_string(number_);
      case Kind::kCode:
        if (text_.empty()) return {};
        return kCSVTextMark + std::string(text_);
      case Kind::kText:
        break;
    }
    if (CSVRunsAsFormula(text_)) return kCSVTextMark + std::string(text_);
    return std::string(text_);
  }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t number_ = 0;
};

// An identifier made of digits, kept as text by spreadsheets.
inline CSVCell CSVCode(std::string_view code) { return CSVCell::Code(code); }

// Appends `f` as one field, quoted where the format needs it. `f` is
// written as given: cells go through CSVCell.
inline void AppendCSVQuoted(std::string& out, std::string_view f) {
  bool quote = f.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote && !f.empty()) {
    unsigned char c = static_cast<unsigned char>(f.front());
    quote = c == ' ' || c == '\t' || c == '\v' || c == '\f';
  }
  if (!quote) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// One cell, made safe for spreadsheets and quoted where needed.
inline void AppendCSVField(std::string& out, const CSVCell& cell) { AppendCSVQuoted(out, cell.Content()); }

// One record and its line feed.
inline void AppendCSVRecord(std::string& out, std::initializer_list<CSVCell> fields) {
  bool first = true;
  for (const CSVCell& f : fields) {
    if (!first) out += ',';
    AppendCSVField(out, f);
    first = false;
  }
  out += '\n';
}

}  // namespace velmora
