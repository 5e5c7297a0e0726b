#include "support/python_csv.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// strict: a stray quote or a broken record is an error, not a guess.
constexpr const char* kScript =
    "import csv, json, sys\n"
    "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
    "    rows = list(csv.reader(f, strict=True))\n"
    "json.dump(rows, sys.stdout, ensure_ascii=False)\n";

}  // namespace

std::optional<CSVRows> ReadCSVWithPython(const std::string& path, std::string* error, bool* python_missing) {
  if (python_missing) *python_missing = false;
  std::string python;
  for (const char* p : {"/usr/bin/python3", "python3"}) {
    std::string probe = std::string(p) + " -c 'import csv, json' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      python = p;
      break;
    }
  }
  if (python.empty()) {
    if (python_missing) *python_missing = true;
    *error = "python3 not found";
    return std::nullopt;
  }
  const std::string out = path + ".rows.json";
  const std::string err = path + ".rows.err";
  const std::string cmd = python + " -c " + Quote(kScript) + " " + Quote(path) + " > " + Quote(out) + " 2> " +
                          Quote(err);
  const int rc = std::system(cmd.c_str());
  std::string json = ReadAll(out);
  std::string stderr_text = ReadAll(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  if (rc != 0) {
    *error = "python's csv module: " + stderr_text;
    return std::nullopt;
  }
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_array()) {
    *error = "unreadable rows: " + json;
    return std::nullopt;
  }
  CSVRows rows;
  for (const auto& row : j) rows.push_back(row.get<std::vector<std::string>>());
  return rows;
}

}  // namespace velmora::testing
