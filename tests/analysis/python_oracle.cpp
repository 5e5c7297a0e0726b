/*
 * Puts a batch of questions to a Python script by way of the shell and files in the caller's work
 * directory. The request is written as JSON, the script reads it on standard input, and its
 * standard output is parsed as the answer. A missing interpreter, a failed run or unreadable
 * output all come back as nullopt with a reason.
 */
#include "analysis/python_oracle.h"
#include "support/locations.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::analysis::testing {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string Python() {
  // Static, so the interpreters are probed once per process and an empty result is remembered too.
  static const std::string found = [] {
    for (const char* p : {"/usr/bin/python3", "python3"}) {
      std::string cmd = std::string(p) + " -c 'import difflib, unicodedata' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(p);
    }
    return std::string();
  }();
  return found;
}

std::optional<nlohmann::json> AskOracle(const nlohmann::json& request, const std::string& work_dir,
                                        std::string* error) {
  const std::string python = Python();
  if (python.empty()) {
    *error = "python3 not found";
    return std::nullopt;
  }
  namespace fs = std::filesystem;
  const fs::path in = fs::path(work_dir) / "oracle-in.json";
  const fs::path out = fs::path(work_dir) / "oracle-out.json";
  const fs::path err = fs::path(work_dir) / "oracle-err.txt";
  {
    // The inner scope closes the stream, and so flushes the request, before the script reads it.
    std::ofstream f(in, std::ios::binary);
    f << request.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  }
  const std::string script = velmora::testing::SourceDir() + "/tests/analysis/difflib_oracle.py";
  const std::string cmd = python + " " + Quote(script) + " < " + Quote(in.string()) + " > " + Quote(out.string()) +
                          " 2> " + Quote(err.string());
  if (std::system(cmd.c_str()) != 0) {
    std::ifstream f(err);
    std::stringstream ss;
    ss << f.rdbuf();
    *error = "oracle failed: " + ss.str();
    return std::nullopt;
  }
  std::ifstream f(out, std::ios::binary);
  try {
    return nlohmann::json::parse(f);
  } catch (const std::exception& e) {
    *error = std::string("oracle output: ") + e.what();
    return std::nullopt;
  }
}

}  // namespace velmora::analysis::testing
