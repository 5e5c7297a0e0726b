#pragma once
// CSV records as spreadsheet programs read them: comma-separated, line-feed
// endings, a field in double quotes (inner quotes doubled) when it holds the
// separator, a quote or a line break, or begins with white space that a
// reader would otherwise trim. Every export writes through these.
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

// The UTF-8 byte-order mark: spreadsheet programs need it to read
// Vietnamese text in a CSV file as UTF-8.
inline constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

inline void AppendCSVField(std::string& out, std::string_view f) {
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

// One record and its line feed.
inline void AppendCSVRecord(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    AppendCSVField(out, f);
    first = false;
  }
  out += '\n';
}

}  // namespace velmora
