#pragma once
// Reading and writing whole files in tests, and the small helpers several
// test programs build their cases with.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"

namespace velmora::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

// Writes `text` to `p` (its folders made first) and gives it `mode`.
void WriteFile(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644);

// `rel` (parts split by "/") under `base`, joined with this system's
// separator: the text the program's own joins give (on Windows C:\t\a\b
// for base C:\t and rel "a/b"). `base` is kept as it stands.
std::string JoinNative(const std::string& base, std::string_view rel);

// Moves the modification time of a file or folder `age` into the past
// (MinGW's std::filesystem cannot set a folder's time on Windows; this
// can). Fails the test when it cannot.
void MakeOlder(const std::filesystem::path& p, std::chrono::seconds age);

// Options that run `script` with /bin/sh; `extra` become $1, $2, …
template <class Options>
Options Sh(const std::string& script, std::vector<std::string> extra = {}) {
  Options o;
  o.program = "/bin/sh";
  o.args = {"-c", script, "sh"};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  return o;
}

// The `ID`s of a listing, in its order; a failed read fails the test and
// gives no ids.
template <class T>
std::vector<int64_t> IDs(const Result<std::vector<T>>& items) {
  EXPECT_TRUE(items) << items.error().message;
  std::vector<int64_t> out;
  if (items) {
    for (const auto& item : *items) out.push_back(item.ID);
  }
  return out;
}

// A loopback port nothing listens on (bound, then released).
int ClosedLoopbackPort();

// `n` distinct words "<prefix>0", "<prefix>1", …
std::vector<std::string> Words(const std::string& prefix, int n);

}  // namespace velmora::testing
