#pragma once
// Reads a CSV file with Python's csv module (the reader most tools that
// take CSV build on), so tests can check a written file is CSV that others
// read back field for field, not only the bytes this program expects.
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

using CSVRows = std::vector<std::vector<std::string>>;

// The records of the file (UTF-8, a leading byte-order mark dropped), or
// nothing with `error` set when python3 is missing or the file does not
// parse. `python_missing` tells the first case apart.
std::optional<CSVRows> ReadCSVWithPython(const std::string& path, std::string* error,
                                         bool* python_missing = nullptr);

}  // namespace velmora::testing
